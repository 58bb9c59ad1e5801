#include "platform/linux/run.h"

int main() { vemra::platform::linux_x11::run(); }
