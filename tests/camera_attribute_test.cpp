// The camera options dialog, driven through the built module as the host drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera_optics.hpp"
#include "module_test_support.hpp"
#include "plugin/uuid.hpp"

namespace {

using zeb::CAMERA_STREAM_ID;
using zeb::host::DialogScript;
using zeb::host::MemoryCamera;
using zeb::host::MemoryDialog;
using zeb::host::MemoryHost;
using zeb::testing::ModuleObject;
using zeb::testing::store;
using Lines = std::vector<std::string>;

const std::string STREAM_ID_TEXT = std::to_string(CAMERA_STREAM_ID);

// What the dialog showed once its responder had filled it.
struct Shown {
  Uuid id;
  std::string title;
  std::vector<MemoryDialog::Item> items;
};

// Fixture with an in-memory host holding two cameras, A then B, and the built module's attribute
// object. A sits at active index 0 until a test moves it, so by default the dialog reads A's
// record. The Japanese fixture reuses it through the language parameter.
class CameraAttributeTest : public ::testing::Test {
 protected:
  // The language picks the module's string table. Members are initialised in declaration order,
  // host first, so the cameras and the attribute object can use it.
  explicit CameraAttributeTest(const std::string& language = "en")
      : host(zeb::testing::module_resources(language)),
        camera_a(host.scene().add_camera("A")),
        camera_b(host.scene().add_camera("B")),
        attribute(zeb::ATTRIBUTE_KIND_ID, 0, host) {
    // Taken after the attribute object exists. The reference it holds on the host for its life,
    // which ObjectHoldsTheHostServicesForItsLife checks, then counts as baseline rather than as a
    // leak.
    baseline = host.ledger().outstanding();
  }

  ~CameraAttributeTest() override {
    // The destructor body runs before the members are destroyed. The attribute object's own
    // references are still held then, so the count must equal the baseline exactly.
    zeb::testing::expect_references_returned(host.ledger(), baseline);
  }

  // Runs the dialog on camera with the user's answer given by script; records what was shown.
  bool edit(MemoryCamera& camera, DialogScript script) {
    // The responder fills the dialog inside ask_dialog before this hook runs, so the snapshot is
    // what the user would see; script then gives the answer. script is captured by value because
    // the hook stays stored on the host after edit returns.
    host.dialog_script = [this, script](MemoryDialog& dialog) {
      shown = Shown{dialog.id, dialog.title, dialog.items};
      return script(dialog);
    };
    // Cleared per edit so that messages and calls compare against this edit alone. shown is not
    // cleared and keeps the last dialog seen.
    host.messages.clear();
    host.calls.clear();
    // Returns true when the dialog is confirmed and false when it is cancelled, as the cancel and
    // confirm tests check.
    const bool result = attribute.attribute()->edit_camera_options(camera, nullptr);
    // Checked on every edit, cancelled ones included, so a path that forgets a release fails the
    // test that ran it.
    zeb::testing::expect_references_returned(host.ledger(), baseline);
    return result;
  }
  // Answers with the given aperture shape and F-value. The F-value goes in as a double and the
  // record keeps a float, so 5.6 reads back as 5.599999904632568.
  bool confirm(MemoryCamera& camera, int32_t shape, double f_value) {
    return edit(camera, zeb::host::confirm_with(&shape, &f_value));
  }

  // Exact comparison of the dialog as it opened: item 0 carries the shape and item 1 the F-value.
  // Callers pass the stored float widened to double.
  void expect_shown(int32_t shape, double f_value) {
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->items.size(), 2u);
    EXPECT_EQ(shown->items[0].int_value, shape);
    EXPECT_EQ(shown->items[1].float_value, f_value);
  }

  MemoryHost host;
  MemoryCamera& camera_a;
  MemoryCamera& camera_b;
  ModuleObject attribute;
  int64_t baseline = 0;
  std::optional<Shown> shown;
};

// One host reference is held while the module object lives. The SDK build and implementation UUID
// are what the module reports about itself.
TEST_F(CameraAttributeTest, ObjectHoldsTheHostServicesForItsLife) {
  EXPECT_EQ(host.ref_count(), 1);
  EXPECT_EQ(attribute.get()->get_sdk_build(nullptr), 463042);
  EXPECT_EQ(attribute.get()->get_implementation_uuid(nullptr),
            zeb::uuid_from_text("9F55EACD-4402-4f47-9B14-CFD9C9FFD6EE"));
}

// A cancelled edit still shows the dialog, so its English texts can be checked. The aperture
// item's choices are the label's slash-separated parts after the first, and both items carry
// item_id -1.
TEST_F(CameraAttributeTest, DialogIsBuiltFromTheStringTable) {
  edit(camera_a, zeb::host::cancel_dialog());
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->id, zeb::uuid_from_text("34061D3E-55D2-4cd4-898D-74DAA13DAF0D"));
  EXPECT_EQ(shown->title, "zeb camera options");
  ASSERT_EQ(shown->items.size(), 2u);
  EXPECT_EQ(shown->items[0].kind, 2);
  EXPECT_EQ(shown->items[0].label, "Aperture shape /Circle/Hexagon/Heptagon");
  EXPECT_EQ(shown->items[0].item_id, -1);
  EXPECT_EQ(shown->items[0].choices, (Lines{"Circle", "Hexagon", "Heptagon"}));
  EXPECT_EQ(shown->items[1].kind, 8);
  EXPECT_EQ(shown->items[1].label, "F-value ");
  EXPECT_EQ(shown->items[1].item_id, -1);
}

// Cancel logs only the begin and end lines. Neither a cancel on a bare camera nor one on a camera
// holding a record creates a stream or reads the items. rfind(prefix, 0) == 0 tests whether a call
// starts with that prefix.
TEST_F(CameraAttributeTest, CancelLogsTwoLinesAndLeavesTheRecord) {
  EXPECT_FALSE(edit(camera_a, zeb::host::cancel_dialog()));
  EXPECT_EQ(host.messages,
            (Lines{"[begin] zeb camera attribute 1.0.0", "[end] zeb camera attribute"}));
  EXPECT_TRUE(camera_a.streams.empty());

  store(camera_a, zeb::Heptagon, 4.0f);
  const std::vector<uint8_t> before = camera_a.streams.at(CAMERA_STREAM_ID);
  EXPECT_FALSE(edit(camera_a, zeb::host::cancel_dialog()));
  EXPECT_EQ(camera_a.streams.at(CAMERA_STREAM_ID), before);
  EXPECT_TRUE(std::none_of(host.calls.begin(), host.calls.end(), [](const std::string& call) {
    return call.rfind("create_stream", 0) == 0 || call.rfind("get_item", 0) == 0;
  }));
}

// The log prints the double entered, 5.600000, while the record keeps the float. The stream id
// line shows CAMERA_STREAM_ID in hex.
TEST_F(CameraAttributeTest, ConfirmWritesTheRecordWithSixLines) {
  EXPECT_TRUE(confirm(camera_a, zeb::Hexagon, 5.6));
  EXPECT_EQ(host.messages,
            (Lines{"[begin] zeb camera attribute 1.0.0", "Attribute stream ID: 9F55EACD",
                   "Aperture: Hexagon", "F-value: 5.600000 [-]", "Attributes has been written.",
                   "[end] zeb camera attribute"}));
  const zeb::CameraOpticsRecord record = zeb::read_camera_optics(camera_a);
  EXPECT_EQ(record.aperture_shape, 1);
  EXPECT_EQ(static_cast<double>(record.f_value), 5.599999904632568);

  // The next dialog opens with the stored value, widened back exactly.
  edit(camera_a, zeb::host::cancel_dialog());
  expect_shown(1, 5.599999904632568);
}

// Every host call of a confirmed edit, in order: the responder fills the dialog from the active
// camera inside ask_dialog; the edited camera's stream is created before the values are fetched.
TEST_F(CameraAttributeTest, ConfirmedEditMakesTheHostCallsInOrder) {
  // Camera B is edited while A is active, so find_stream names A and create_stream names B. Both
  // item reads fall between create_stream and the writes, and the stream is released before the
  // dialog.
  confirm(camera_b, zeb::Circle, 2.0);
  const Lines expected = {"create_dialog",
                          "get_resources",
                          "set_dialog_title",
                          "get_resources",
                          "append_dialog_item 2",
                          "get_resources",
                          "append_dialog_item 8",
                          "set_dialog_responder",
                          "ask_dialog",
                          "get_scene",
                          "active_camera_index",
                          "camera_at 0",
                          "find_stream A 0 " + STREAM_ID_TEXT,
                          "release A",
                          "release scene",
                          "set_item_int 0",
                          "set_item_float 1",
                          "create_stream B 0 " + STREAM_ID_TEXT,
                          "get_item_int 0",
                          "get_item_float 1",
                          "write_int",
                          "write_float",
                          "release stream",
                          "release dialog"};
  EXPECT_EQ(host.calls, expected);
}

// A fresh camera has no stream, so the dialog opens with Circle and 16.0.
TEST_F(CameraAttributeTest, DialogOpensWithDefaultsWhenActiveCameraHasNoRecord) {
  edit(camera_a, zeb::host::cancel_dialog());
  expect_shown(zeb::Circle, 16.0);
}

// A holds Heptagon 4.0 and is active. Confirming B unchanged copies A's values byte for byte onto
// B, and a later confirm on B leaves A's stream as it was.
TEST_F(CameraAttributeTest, DialogShowsActiveCameraButStoresOnTheEditedOne) {
  store(camera_a, zeb::Heptagon, 4.0f);
  const std::vector<uint8_t> a_before = camera_a.streams.at(CAMERA_STREAM_ID);

  EXPECT_TRUE(edit(camera_b, zeb::host::confirm_unchanged()));
  expect_shown(zeb::Heptagon, 4.0);
  EXPECT_EQ(camera_b.streams.at(CAMERA_STREAM_ID), a_before);

  EXPECT_TRUE(confirm(camera_b, zeb::Hexagon, 11.0));
  EXPECT_EQ(camera_a.streams.at(CAMERA_STREAM_ID), a_before);
  const zeb::CameraOpticsRecord b = zeb::read_camera_optics(camera_b);
  EXPECT_EQ(b.aperture_shape, zeb::Hexagon);
  EXPECT_EQ(b.f_value, 11.0f);

  // B's record shows only once B renders.
  edit(camera_a, zeb::host::cancel_dialog());
  expect_shown(zeb::Heptagon, 4.0);
  // Index 1 is camera B, by the order of the add_camera calls.
  host.scene().active_index = 1;
  edit(camera_a, zeb::host::cancel_dialog());
  expect_shown(zeb::Hexagon, 11.0);
}

// Eight bytes after two confirms: the second write replaces the stream rather than appending to
// it.
TEST_F(CameraAttributeTest, SecondConfirmReplacesTheFirst) {
  confirm(camera_a, zeb::Circle, 2.0);
  confirm(camera_a, zeb::Heptagon, 8.0);
  EXPECT_EQ(camera_a.streams.at(CAMERA_STREAM_ID).size(), 8u);
  const zeb::CameraOpticsRecord record = zeb::read_camera_optics(camera_a);
  EXPECT_EQ(record.aperture_shape, zeb::Heptagon);
  EXPECT_EQ(record.f_value, 8.0f);
}

// One confirmed answer and the log lines it must produce. aperture_line is empty for shapes
// outside 0 to 2, which log no aperture line.
struct Confirmed {
  int32_t shape;
  double f_value;
  std::optional<std::string> aperture_line;
  std::string f_value_line;
};

class CameraAttributeValues : public CameraAttributeTest,
                              public ::testing::WithParamInterface<Confirmed> {};

// Nothing is validated here: whatever the items deliver is logged and stored.
TEST_P(CameraAttributeValues, LoggedAndStoredAsEntered) {
  const Confirmed& param = GetParam();
  EXPECT_TRUE(confirm(camera_a, param.shape, param.f_value));
  Lines expected = {"[begin] zeb camera attribute 1.0.0", "Attribute stream ID: 9F55EACD"};
  if (param.aperture_line) expected.push_back(*param.aperture_line);
  expected.insert(expected.end(), {param.f_value_line, "Attributes has been written.",
                                   "[end] zeb camera attribute"});
  EXPECT_EQ(host.messages, expected);

  const zeb::CameraOpticsRecord record = zeb::read_camera_optics(camera_a);
  EXPECT_EQ(record.aperture_shape, param.shape);
  // The record holds the answer narrowed to float. 1234.5678 is compared as float(1234.5678) while
  // the log shows the double, 1234.567800.
  EXPECT_EQ(record.f_value, static_cast<float>(param.f_value));
}

// Shapes 3 and -1 lie outside the three names, and 0.0 and -1.5 are F-values the command line
// refuses. The dialog path still logs and stores them.
INSTANTIATE_TEST_SUITE_P(
    Entries, CameraAttributeValues,
    ::testing::Values(Confirmed{0, 16.0, "Aperture: Circle", "F-value: 16.000000 [-]"},
                      Confirmed{1, 1.4, "Aperture: Hexagon", "F-value: 1.400000 [-]"},
                      Confirmed{2, 0.0, "Aperture: Heptagon", "F-value: 0.000000 [-]"},
                      Confirmed{3, 2.8, std::nullopt, "F-value: 2.800000 [-]"},
                      Confirmed{-1, -1.5, std::nullopt, "F-value: -1.500000 [-]"},
                      Confirmed{2, 1234.5678, "Aperture: Heptagon", "F-value: 1234.567800 [-]"}));

// The same fixture with the Japanese string table; only the dialog texts change.
class CameraAttributeJapanese : public CameraAttributeTest {
 protected:
  CameraAttributeJapanese() : CameraAttributeTest("ja") {}
};

// Confirming logs the same lines as in English; messages[2] is the aperture line, after the begin
// and stream id lines.
TEST_F(CameraAttributeJapanese, DialogTextsComeInTheHostsLanguage) {
  EXPECT_TRUE(confirm(camera_a, zeb::Heptagon, 4.0));
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->title, "zeb camera設定");
  ASSERT_EQ(shown->items.size(), 2u);
  EXPECT_EQ(shown->items[0].label, "絞り形状 /円形/六角形/七角形");
  EXPECT_EQ(shown->items[0].choices, (Lines{"円形", "六角形", "七角形"}));
  EXPECT_EQ(shown->items[1].label, "F値 ");
  // The log stays English whatever the language.
  EXPECT_EQ(host.messages[2], "Aperture: Heptagon");
}

}  // namespace
