#include <gtest/gtest.h>

#include "core/url/url.h"
