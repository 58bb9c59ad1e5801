// The Linux tray, driven over D-Bus the way a desktop panel drives it: the
// item found on the session bus, its menu read with GetLayout and chosen
// with Event "clicked". Runs inside a private Xvfb + openbox + D-Bus session.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/app/tray_icon.h"
#include "core/app/tray_menu.h"
#include "dbus_panel.h"
#include "platform/linux/gtk/tray.h"
#include "support/temp_dir.h"

namespace vemra {
namespace {

using platform::Hotkey;
using platform::kModControl;
using platform::TrayItem;
using platform::TraySpec;
using platform::linux_x11::create_app_indicator_tray;
using test::DbusPanel;
using test::ItemAddress;
using test::MenuEntry;

// The static local runs gtk_init_check once, and later calls return the stored answer.
// gtk_init_check reports a missing display by returning FALSE, where gtk_init would end the whole
// test process.
bool gtk_ready() {
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  return ready;
}

// Copies the icon into a vector of its own, which a test can shorten, hand to a spec or compare
// with the bytes of a file.
std::vector<std::uint8_t> app_icon() {
  auto icon = tray_icon_png();
  return {icon.begin(), icon.end()};
}

// The program's own menu and icon, with a handler that records the chosen
// ids and the thread each arrived on.
struct Recorder {
  // Both lists grow by one for each call of the handler, so ids[i] arrived on threads[i].
  std::vector<std::string> ids;
  std::vector<std::thread::id> threads;
};

// The handler keeps a reference to the recorder, so the recorder has to outlive the tray. The
// tests declare it before the tray, which destroys it after the tray. The paused flag affects
// nothing but the menu items.
TraySpec program_spec(Recorder& recorder, bool paused = false) {
  TraySpec spec;
  spec.items = tray_menu_items(paused);
  spec.icon_png = app_icon();
  spec.icon_is_template = true;
  spec.on_menu = [&recorder](const std::string& id) {
    recorder.ids.push_back(id);
    // The thread has to be read inside the handler, since this is where the tray's choice of
    // thread can be seen.
    recorder.threads.push_back(std::this_thread::get_id());
  };
  return spec;
}

std::vector<std::string> labels_of(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> labels;
  // A separator is known by its type, not by its label. Giving it "--" lets one comparison cover
  // the texts, their order and the places of the separators.
  for (const MenuEntry& entry : entries) labels.push_back(entry.type == "separator" ? "--" : entry.label);
  return labels;
}

class TrayTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can count on a
  // display and a bus connection. The runtime folder is set here because it must be in place
  // before a body creates its tray.
  void SetUp() override {
    ASSERT_TRUE(gtk_ready()) << "no display";
    ASSERT_TRUE(panel_.connected()) << panel_.error();
    // The tray keeps its icon files under $XDG_RUNTIME_DIR; each test has its own.
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.path().c_str(), 1);
  }

  // The one item this process exports, and its menu's object path.
  void find_item() {
    // Fills item_ and menu_, which layout(), id_of() and the clicks rely on, so it runs after the
    // tray is created and before any of those. An ASSERT leaves just this helper, not the test,
    // which is why the callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    std::vector<ItemAddress> items;
    // The item may reach the bus some time after the tray is created, so the lookup is repeated.
    // Each try refills items, and the last result is what the checks below use.
    ASSERT_TRUE(test::pump_until([&] {
      items = panel_.items_of_process(getpid());
      return !items.empty();
    })) << "no StatusNotifierItem of this process on the bus";
    // With two items, front() could pick the wrong one, for instance that of a tray which has not
    // yet left the bus.
    ASSERT_EQ(items.size(), 1u);
    item_ = items.front();
    auto menu = panel_.menu_path(item_);
    ASSERT_TRUE(menu) << "the item has no Menu property";
    menu_ = *menu;
  }

  // Asks for the menu anew at each call, so the result shows the state at that moment. A failed
  // read is recorded without ending the test and gives an empty list. Tests that take one entry
  // straight from it therefore use at(), which throws on an empty list, or check the size before
  // they index.
  std::vector<MenuEntry> layout() {
    auto entries = panel_.layout(item_, menu_);
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : std::vector<MenuEntry>{};
  }

  // Finds the number a panel must send with a click, which is the entry's id on the bus and not
  // the text id such as "pause" that the handler gets. The first entry with the label wins.
  // Without a match the test is marked as failed and goes on with -1.
  int id_of(const std::string& label) {
    for (const MenuEntry& entry : layout()) {
      if (entry.label == label) return entry.id;
    }
    ADD_FAILURE() << "no entry \"" << label << "\"";
    return -1;
  }

  // Trays are locals of the test bodies and end before these members do, so a tray can still reach
  // its runtime folder while it shuts down.
  testing::TempDir runtime_dir_;
  DbusPanel panel_;
  ItemAddress item_;
  std::string menu_;
};

TEST_F(TrayTest, PanelSeesTheSevenEntriesWithTextsAndShortcuts) {
  // This desktop has no tray host (no StatusNotifierWatcher): the tray is
  // created all the same, and a panel that comes later finds it on the bus.
  Recorder recorder;
  auto tray = create_app_indicator_tray(program_spec(recorder));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_NO_FATAL_FAILURE(find_item());

  std::vector<MenuEntry> entries = layout();
  EXPECT_EQ(labels_of(entries), (std::vector<std::string>{"Show Vemra", "--", "Pause Recording", "--", "Settings\u2026",
                                                          "--", "Quit Vemra"}));
  // The label check above does not stop the test, so the size is asserted before entries are read
  // by index, up to index 6.
  ASSERT_EQ(entries.size(), 7u);
  struct Expected {
    std::size_t index;
    // The outer list holds key presses and the inner one the names that make up a press:
    // {"Control", "Shift", "v"} is one press of three keys. An entry without a shortcut has an
    // empty outer list.
    std::vector<std::vector<std::string>> shortcut;
  };
  // The indexes 1, 3 and 5 are left out because they are the separators, whose places the label
  // check has already fixed.
  const Expected expected[] = {
      {0, {{"Control", "Shift", "v"}}},
      {2, {}},
      {4, {{"Control", "comma"}}},
      {6, {}},
  };
  for (const Expected& row : expected) {
    SCOPED_TRACE(entries[row.index].label);
    EXPECT_EQ(entries[row.index].shortcut, row.shortcut);
    EXPECT_TRUE(entries[row.index].enabled);
    EXPECT_TRUE(entries[row.index].visible);
  }

  // The icon alone: no text beside it and no tooltip.
  EXPECT_EQ(panel_.item_string_property(item_, "XAyatanaLabel").value_or(""), "");
  // The label check above takes a missing property as an empty text. Here the property has to
  // exist, since a missing value does not compare equal to "Active".
  EXPECT_EQ(panel_.item_string_property(item_, "Status"), "Active");
}

TEST_F(TrayTest, StartingPausedShowsResumeRecording) {
  Recorder recorder;
  auto tray = create_app_indicator_tray(program_spec(recorder, /*paused=*/true));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_NO_FATAL_FAILURE(find_item());
  // Index 2 is the place where "Pause Recording" stands otherwise: the paused state changes the
  // text and not the position.
  EXPECT_EQ(layout().at(2).label, "Resume Recording");
}

TEST_F(TrayTest, ClickingAnEntryCallsTheHandlerWithItsIdOnTheMainThread) {
  Recorder recorder;
  auto tray = create_app_indicator_tray(program_spec(recorder));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_NO_FATAL_FAILURE(find_item());

  // Pairs of the text a panel shows and the id the handler must receive for it.
  const std::pair<const char*, const char*> rows[] = {
      {"Show Vemra", "show"}, {"Pause Recording", "pause"}, {"Settings\u2026", "settings"}, {"Quit Vemra", "quit"}};
  for (const auto& [label, id] : rows) {
    SCOPED_TRACE(label);
    // The recorder keeps the ids of earlier rows. Waiting until the count exceeds this one makes
    // sure that back() belongs to this click and not to the one before.
    const std::size_t before = recorder.ids.size();
    ASSERT_TRUE(panel_.click(item_, menu_, id_of(label)));
    ASSERT_TRUE(test::pump_until([&] { return recorder.ids.size() > before; })) << "handler not called";
    EXPECT_EQ(recorder.ids.back(), id);
    // The test body runs on the thread that created the tray, so its own id is the one to expect.
    EXPECT_EQ(recorder.threads.back(), std::this_thread::get_id());
  }

  // A separator is no item: clicking it chooses nothing.
  const std::size_t before = recorder.ids.size();
  // The separator at index 1 has an id on the bus like the other entries, so a panel is able to
  // send a click for it.
  ASSERT_TRUE(panel_.click(item_, menu_, layout().at(1).id));
  // That nothing happens cannot be awaited as a condition. The loop runs for a fixed time instead,
  // so that a wrong call would have the chance to arrive.
  test::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.ids.size(), before);
}

TEST_F(TrayTest, ChangedItemTextReachesThePanel) {
  Recorder recorder;
  auto tray = create_app_indicator_tray(program_spec(recorder));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_NO_FATAL_FAILURE(find_item());
  // A panel has read the menu once before it is told of changes.
  ASSERT_EQ(layout().at(2).label, "Pause Recording");
  // The counters are set up before the text changes, as a signal sent earlier would go uncounted.
  // Two signals are watched because a new text may be announced as a changed property or as a new
  // layout, and either will do.
  auto updates = panel_.count_signals(item_.bus_name, "com.canonical.dbusmenu", "ItemsPropertiesUpdated");
  auto relayouts = panel_.count_signals(item_.bus_name, "com.canonical.dbusmenu", "LayoutUpdated");

  // The item is addressed by its id from the spec, which stays "pause" whatever text it shows.
  ASSERT_TRUE((*tray)->set_item_text("pause", "Resume Recording"));
  // A panel learns of the change by signal, then reads the new text.
  EXPECT_TRUE(test::pump_until([&] { return *updates + *relayouts > 0; }));
  EXPECT_EQ(layout().at(2).label, "Resume Recording");
  ASSERT_TRUE((*tray)->set_item_text("pause", "Pause Recording"));
  // The counters are already above zero from the first change and would end a wait at once, so
  // this one reads the menu itself until the text is back.
  EXPECT_TRUE(test::pump_until([&] { return layout().at(2).label == "Pause Recording"; }));

  // The other entries and the handler's ids are untouched.
  EXPECT_EQ(labels_of(layout()), (std::vector<std::string>{"Show Vemra", "--", "Pause Recording", "--",
                                                           "Settings\u2026", "--", "Quit Vemra"}));
  ASSERT_TRUE(panel_.click(item_, menu_, id_of("Pause Recording")));
  // Nothing has been clicked before in this test, so the first recorded id is that of this click.
  ASSERT_TRUE(test::pump_until([&] { return !recorder.ids.empty(); }));
  EXPECT_EQ(recorder.ids.back(), "pause");

  // An id that no item has is refused with an error that names it, so the caller can tell which
  // one was wrong.
  auto unknown = (*tray)->set_item_text("nope", "x");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("nope"), std::string::npos);
}

TEST_F(TrayTest, DisabledItemsAndPlainLabelsAreShownAsGiven) {
  Recorder recorder;
  TraySpec spec = program_spec(recorder);
  // Drops the program's entries but keeps its icon and handler, so that the menu consists of the
  // one item added below.
  spec.items = {};
  TrayItem off;
  off.id = "off";
  // Holds the characters a menu might interpret: "_" for an access key, "&" and the tags for
  // markup. They have to reach the panel as plain text.
  off.text = "Snake_case & <b>not bold</b>";
  off.enabled = false;
  spec.items.push_back(off);
  auto tray = create_app_indicator_tray(std::move(spec));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_NO_FATAL_FAILURE(find_item());
  std::vector<MenuEntry> entries = layout();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].enabled);
  // dbusmenu marks access keys with "_": a literal underscore travels doubled.
  EXPECT_TRUE(entries[0].label == "Snake_case & <b>not bold</b>" || entries[0].label == "Snake__case & <b>not bold</b>")
      << entries[0].label;
}

// The icon folder named by the item, and its files.
std::filesystem::path icon_folder(DbusPanel& panel, const ItemAddress& item) {
  // A missing property gives an empty path.
  return panel.item_string_property(item, "IconThemePath").value_or("");
}

TEST_F(TrayTest, TemplateIconIsOfferedAsATintableSymbolicIcon) {
  Recorder recorder;
  auto tray = create_app_indicator_tray(program_spec(recorder));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_NO_FATAL_FAILURE(find_item());

  // GTK treats an icon whose name ends in "-symbolic" as one to be drawn in the colour of its
  // surroundings.
  EXPECT_EQ(panel_.item_string_property(item_, "IconName"), "vemra-tray-symbolic");
  const std::filesystem::path folder = icon_folder(panel_, item_);
  ASSERT_FALSE(folder.empty());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits that stat puts in the same field. 0700 leaves reading,
  // writing and entering to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the icon folder is private";

  // The PNG beside it is the icon as given.
  std::ifstream png_file(folder / "vemra-tray.png", std::ios::binary);
  // The extra parentheses round the first iterator keep the line from being parsed as a function
  // declaration. If the file is missing, the vector stays empty and the comparison below fails.
  std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(png_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(png, app_icon());

  // Looked up by name in the item's folder as a GTK panel does, and loaded
  // as a symbolic icon in the panel's colour: the shape is the icon's alpha,
  // the colour the panel's.
  GtkIconTheme* theme = gtk_icon_theme_new();
  // The path goes into a theme object made for this test, so the default theme of the process does
  // not keep it.
  gtk_icon_theme_append_search_path(theme, folder.c_str());
  // FORCE_SIZE has the icon scaled to the 36 pixels asked for. The size checks further down then
  // need the PNG to measure the same, as the two are compared pixel by pixel.
  GtkIconInfo* info_icon = gtk_icon_theme_lookup_icon(theme, "vemra-tray-symbolic", 36, GTK_ICON_LOOKUP_FORCE_SIZE);
  ASSERT_NE(info_icon, nullptr) << "the panel cannot find the icon";
  // Three different channel values, so that swapped channels or an untinted black would be
  // noticed. In bytes they are 255, about 127.5 and 0, which is why green is compared with 128
  // give or take 1.
  const GdkRGBA light = {1.0, 0.5, 0.0, 1.0};
  GError* error = nullptr;
  GdkPixbuf* tinted = gtk_icon_info_load_symbolic(info_icon, &light, nullptr, nullptr, nullptr, nullptr, &error);
  ASSERT_NE(tinted, nullptr) << (error ? error->message : "");

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The loader is closed first, as closing completes the decoding and reports data that breaks
  // off. The pixbuf belongs to the loader: it is valid until the loader is released below and gets
  // no unref of its own.
  GdkPixbuf* original = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_EQ(gdk_pixbuf_get_width(tinted), gdk_pixbuf_get_width(original));
  ASSERT_EQ(gdk_pixbuf_get_height(tinted), gdk_pixbuf_get_height(original));
  // The loop below steps four bytes per pixel and reads the fourth as alpha, which is right only
  // if there is an alpha channel.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(tinted));
  int worst_alpha = 0;
  int opaque = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(original); ++y) {
    // Rows are found by the rowstride and not by width times four, since a row may end in padding
    // and the two images may differ in it.
    const guint8* a = gdk_pixbuf_read_pixels(original) + y * gdk_pixbuf_get_rowstride(original);
    const guint8* b = gdk_pixbuf_read_pixels(tinted) + y * gdk_pixbuf_get_rowstride(tinted);
    for (int x = 0; x < gdk_pixbuf_get_width(original); ++x) {
      // Keeps the largest difference over all pixels, so one check after the loop covers them all.
      // The bytes are widened to int before the subtraction, whose result may be negative.
      worst_alpha = std::max(worst_alpha, std::abs(int{a[x * 4 + 3]} - int{b[x * 4 + 3]}));
      // The colour is checked at full opacity alone, because partly clear pixels can carry
      // rounding errors in their colour.
      if (b[x * 4 + 3] == 255) {
        ++opaque;
        EXPECT_EQ(b[x * 4 + 0], 255);
        EXPECT_NEAR(b[x * 4 + 1], 128, 1);
        EXPECT_EQ(b[x * 4 + 2], 0);
      }
    }
  }
  // A small tolerance, since the opacity passes through a rounded decimal number in the SVG and is
  // then drawn to bytes again.
  EXPECT_LE(worst_alpha, 2) << "the symbolic icon's shape differs from the PNG's alpha";
  // Without opaque pixels the colour checks in the loop would never run, and an empty picture
  // would pass. Of the 36 × 36 = 1296 pixels more than 300 have to be opaque.
  EXPECT_GT(opaque, 300);
  g_object_unref(loader);
  g_object_unref(tinted);
  g_object_unref(info_icon);
  g_object_unref(theme);

  // Gone with the tray: the item leaves the bus and the folder is removed.
  tray->reset();
  // Other clients learn through the bus that the item is gone, so this is awaited. By the time it
  // is, the folder must have been removed as well.
  EXPECT_TRUE(test::pump_until([&] { return panel_.items_of_process(getpid()).empty(); }));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(TrayTest, IconFoldersOfEndedProcessesAreRemovedAtCreation) {
  // The program ends without destructors, so its icon folder stays behind;
  // the next start clears the folders of processes that have ended.
  const pid_t ended = [] {
    // Gives a process id that certainly belonged to a process and whose process has ended. The
    // wait below reaps the child, as an unreaped one would still hold its id.
    pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  const std::filesystem::path base = runtime_dir_.path() / "vemra";
  const std::filesystem::path stale = base / ("tray-" + std::to_string(ended));
  // The parent of the test is running, so its id stands for another instance of the program whose
  // folder is still in use.
  const std::filesystem::path live = base / ("tray-" + std::to_string(::getppid()));
  // Starts like a tray folder but has no process id after the dash, so the cleanup must leave it
  // alone.
  const std::filesystem::path other = base / "tray-notes";
  // The file inside makes sure that a folder with content can be removed, and shows for the other
  // two that their content survives.
  for (const auto& folder : {stale, live, other}) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vemra-tray.png") << "x";
  }

  Recorder recorder;
  auto tray = create_app_indicator_tray(program_spec(recorder));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_NO_FATAL_FAILURE(find_item());
  const std::filesystem::path mine = icon_folder(panel_, item_);
  // The folder carries the id of its own process: process 4242 would use vemra/tray-4242. This is
  // how a later start can tell whose folder it is.
  EXPECT_EQ(mine, base / ("tray-" + std::to_string(::getpid())));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live / "vemra-tray.png"));
  EXPECT_TRUE(std::filesystem::exists(other / "vemra-tray.png"));

  tray->reset();
  EXPECT_FALSE(std::filesystem::exists(mine));
  // A tray that ends takes its own folder with it and no one else's.
  EXPECT_TRUE(std::filesystem::exists(live));
}

TEST_F(TrayTest, PlainIconIsOfferedAsGiven) {
  Recorder recorder;
  TraySpec spec = program_spec(recorder);
  spec.icon_is_template = false;
  auto tray = create_app_indicator_tray(std::move(spec));
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_NO_FATAL_FAILURE(find_item());
  // Without the "-symbolic" ending a panel shows the icon in its own colours, and the SVG made for
  // tinting is not written either.
  EXPECT_EQ(panel_.item_string_property(item_, "IconName"), "vemra-tray");
  const std::filesystem::path folder = icon_folder(panel_, item_);
  EXPECT_TRUE(std::filesystem::exists(folder / "vemra-tray.png"));
  EXPECT_FALSE(std::filesystem::exists(folder / "vemra-tray-symbolic.svg"));
}

TEST_F(TrayTest, BadSpecsFailWithAClearErrorAndLeaveNothingBehind) {
  const std::vector<std::uint8_t> good = app_icon();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> icon;
    std::optional<Hotkey> accelerator;
    const char* error_part;
  };
  // The truncated PNG keeps the 8 bytes of signature and the 25 of the header chunk, 33 of its 40
  // bytes, so it passes for a PNG and fails later, in decoding. The GIF header already fails at
  // the signature.
  const Case cases[] = {
      {"empty icon", {}, std::nullopt, "not a PNG"},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, std::nullopt, "not a PNG"},
      {"truncated PNG", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), std::nullopt, "cannot be decoded"},
      {"accelerator key without a keysym", good, Hotkey{kModControl, "NOPE"}, "NOPE"},
      {"accelerator without a key", good, Hotkey{kModControl, ""}, "accelerator"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Recorder recorder;
    TraySpec spec = program_spec(recorder);
    spec.icon_png = row.icon;
    // Replaces the shortcut of the first entry in the rows that bring one. The other rows keep the
    // program's own, so that the icon is the one thing wrong with them.
    if (row.accelerator) spec.items[0].accelerator = row.accelerator;
    auto tray = create_app_indicator_tray(std::move(spec));
    ASSERT_FALSE(tray);
    EXPECT_NE(tray.error().find(row.error_part), std::string::npos) << tray.error();
    // A failed creation must not leave an item on the bus, where the next row would find it.
    EXPECT_TRUE(panel_.items_of_process(getpid()).empty());
  }
}

TEST(TrayIconSvgTest, TracesTheAlphaShapeInOneColour) {
  // 3 × 2 pixels: a full, a half and a clear pixel per row; the second row
  // has two full pixels side by side, which make one run.
  const unsigned char rgba[] = {
      0, 0, 0, 255, 9, 9, 9, 128, 0, 0, 0, 0,  //
      0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0,  //
  };
  // One unit of the viewBox is one pixel. Row 0 starts with a single full pixel, "M0 0h1v1h-1z",
  // and row 1 has a run of two, "M0 1h2v1h-2z". The half pixel gets an opacity of 128 / 255 =
  // 0.502, and its grey value of 9 is dropped, as the shape comes from alpha alone.
  const std::string svg = platform::linux_x11::alpha_shape_svg(rgba, 3, 2, 12);
  EXPECT_NE(svg.find("viewBox=\"0 0 3 2\""), std::string::npos);
  EXPECT_NE(svg.find("<path fill=\"#000000\" d=\"M0 0h1v1h-1zM0 1h2v1h-2z\"/>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill-opacity=\"0.502\" d=\"M1 0h1v1h-1z\""), std::string::npos) << svg;
  EXPECT_EQ(svg.find(','), std::string::npos) << "numbers must not depend on the locale";
}

// A minimal StatusNotifierWatcher, as a desktop's panel provides: records
// the items that register.
class Watcher {
 public:
  // The callbacks get this object as a plain pointer, so it must stay at its address until the
  // destructor has run. The bus is kept by reference and has to outlive it.
  explicit Watcher(DbusPanel& bus) : bus_(bus) {
    static const char kXml[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // The entries are C function pointers, which lambdas can become only without captures. The
    // object therefore arrives through the data argument.
    static const GDBusInterfaceVTable kVTable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<Watcher*>(data);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            // "&s" yields a pointer into the parameters and no copy. The strings stored in
            // registrations are copies and outlast the call.
            g_variant_get(parameters, "(&s)", &service);
            self->registrations.push_back({sender, service});
          }
          // Replies to both methods, since a caller left without an answer would wait until its
          // call times out. A null value is the empty reply that fits methods without results.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer data) -> GVariant* {
          auto* self = static_cast<Watcher*>(data);
          // Tells the items that a panel is there to show them.
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          // What remains is RegisteredStatusNotifierItems. Each string joins sender and argument:
          // ":1.7" and "/item" become ":1.7/item".
          GVariantBuilder builder;
          g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
          for (const auto& [sender, service] : self->registrations) {
            g_variant_builder_add(&builder, "s", (sender + service).c_str());
          }
          return g_variant_builder_end(&builder);
        },
        nullptr,
        {}};
    // The object is registered before the name is requested, so nobody can find the name while the
    // object behind it is still missing.
    object_ = g_dbus_connection_register_object(bus_.connection(), "/StatusNotifierWatcher", node_->interfaces[0],
                                                &kVTable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_.connection(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->owned = true; }, nullptr, this,
        nullptr);
  }
  ~Watcher() {
    // Undone in the reverse order: the name goes first so that no new caller is led here, then the
    // object, and last the description it was registered with.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_.connection(), object_);
    g_dbus_node_info_unref(node_);
  }

  // Set by the callback once the bus has granted the name, which happens while the main loop runs.
  bool owned = false;
  std::vector<std::pair<std::string, std::string>> registrations;  // sender, service argument

 private:
  DbusPanel& bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
};

// Whether the panel starts before or after the program, the item registers
// with it, and the registration leads to the item's menu.
TEST_F(TrayTest, ItemRegistersWithTheDesktopsWatcher) {
  for (bool watcher_first : {true, false}) {
    SCOPED_TRACE(watcher_first ? "watcher first" : "tray first");
    // Declared before the watcher, which refers to it until its destructor has finished.
    DbusPanel watcher_bus;
    ASSERT_TRUE(watcher_bus.connected());
    std::optional<Watcher> watcher;
    Recorder recorder;
    // Starts out as an error because the tray is created in one of two branches, and the check
    // after them serves both.
    std::expected<std::unique_ptr<platform::Tray>, std::string> tray = std::unexpected("not created");
    if (watcher_first) {
      watcher.emplace(watcher_bus);
      // The name has to be owned before the tray is created, or this round could turn into the
      // other order.
      ASSERT_TRUE(test::pump_until([&] { return watcher->owned; }));
      tray = create_app_indicator_tray(program_spec(recorder));
    } else {
      tray = create_app_indicator_tray(program_spec(recorder));
      // Gives the tray time to look for a watcher in vain, so that its registration has to come
      // from noticing one that appears later.
      test::pump_for(std::chrono::milliseconds(200));
      watcher.emplace(watcher_bus);
    }
    ASSERT_TRUE(tray) << tray.error();
    ASSERT_TRUE(test::pump_until([&] { return !watcher->registrations.empty(); })) << "the item did not register";

    // The watcher knows the item by its sender and the path (or name) it gave.
    const auto& [sender, service] = watcher->registrations.front();
    // An argument that starts with "/" is an object path on the sender's connection. Otherwise it
    // is a bus name, with the item at the usual path: "org.example" leads to /StatusNotifierItem
    // on org.example.
    ItemAddress item{sender, service.starts_with("/") ? service : "/StatusNotifierItem"};
    if (!service.starts_with("/")) item.bus_name = service;
    auto menu = panel_.menu_path(item);
    ASSERT_TRUE(menu);
    auto entries = panel_.layout(item, *menu);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), 7u);
    // Both leave the bus before the next round, and the short pumping lets that take effect, so
    // that the next round does not meet what is left of this one.
    tray->reset();
    watcher.reset();
    test::pump_for(std::chrono::milliseconds(100));
  }
}

}  // namespace
}  // namespace vemra
