// A host that breaks its side of the contract: an operation that should deliver an object
// answers null, or the effect is applied before it was given a context. The module must not
// crash: one error line after the begin line and nothing more, the scene and the image as they
// were, every reference it took given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/camera_optics.hpp"
#include "host/app/memory_host.hpp"
#include "module_test_support.hpp"
#include "plugin/identifiers.hpp"
#include "sxsdk/plugin_interface.hpp"

namespace {

using zeb::CAMERA_STREAM_ID;
using zeb::host::MemoryCamera;
using zeb::host::MemoryEffectContext;
using zeb::host::MemoryHost;
using zeb::host::MemoryImage;
using zeb::testing::ModuleObject;
using zeb::testing::store;
using Lines = std::vector<std::string>;

// Keeps only journal entries that begin with "release ", in journal order; rfind at position 0 is
// a prefix test.
Lines releases(const zeb::host::Journal& calls) {
  Lines found;
  for (const std::string& call : calls)
    if (call.rfind("release ", 0) == 0) found.push_back(call);
  return found;
}

// --- the two effectors ---

// What the test breaks in the host before the pass.
struct Broken {
  // References to the fixture's own objects, so a fault lambda changes the very host, context and
  // flag that the pass then uses.
  MemoryHost& host;
  MemoryEffectContext& context;
  // A fault clears this to skip set_effect_context altogether, which differs from a context that
  // is given but has no image.
  bool& give_context;
};

// One row: which effector runs, how the host is broken, how many lines come before the error, the
// error text and the expected releases.
struct EffectFault {
  const char* name;
  int32_t effector;  // 0 tonemap, 1 bloom
  std::function<void(Broken&)> fault;
  std::size_t lines_before_error;  // the begin line, and for the bloom maybe its optics lines
  const char* error;
  Lines released;  // in order
};

// Lets gtest print a case by its name instead of dumping its std::function member.
std::ostream& operator<<(std::ostream& out, const EffectFault& c) { return out << c.name; }

class EffectorFault : public testing::TestWithParam<EffectFault> {
 protected:
  // Every case starts with one camera holding a stored optics record (hexagon, 8.0), so the bloom
  // has optics to read and the test can check that the record stays unchanged.
  EffectorFault() : host(zeb::testing::module_resources()) {
    MemoryCamera& camera = host.scene().add_camera("Camera 1");
    store(camera, zeb::Hexagon, 8.0f);
  }

  MemoryHost host;
};

TEST_P(EffectorFault, OneErrorLineImageUntouchedReferencesBack) {
  const EffectFault& c = GetParam();
  MemoryImage& image = host.make_image(8, 6);
  // Each pixel gets 0.5 + x*y in all four channels, so values differ across the image and a write
  // to any pixel would change the copy taken next.
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) std::fill_n(image.pixel(x, y), 4, 0.5f + float(x * y));
  const std::vector<float> before = image.pixels();
  const std::vector<uint8_t> record = host.scene().camera(0).streams.at(CAMERA_STREAM_ID);
  MemoryEffectContext& context = host.make_effect_context(image);
  bool give_context = true;
  Broken broken{host, context, give_context};
  c.fault(broken);
  // Setup calls are dropped so that the release check sees only what the effector did.
  host.calls.clear();

  {
    // The inner scope ends the effector's lifetime before the checks, so everything it gives back
    // on destruction is already in the journal and the ledger.
    ModuleObject effector(zeb::EFFECTOR_KIND_ID, c.effector, host);
    ASSERT_NE(effector.get(), nullptr);
    auto* effect = static_cast<sxsdk::effector_interface*>(effector.get());
    // When a fault cleared give_context, apply_effect runs on an effector that was never given a
    // context.
    if (give_context) effect->set_effect_context(&context, nullptr);
    effect->apply_effect(nullptr);
  }

  const std::string begin =
      c.effector == 0 ? "[begin] zeb tonemap 1.0.0" : "[begin] zeb bloom 1.0.0";
  // The total is lines_before_error plus the error line: 1 gives the begin line and the error, and
  // 8 for the late bloom faults gives 9 lines.
  ASSERT_EQ(host.messages.size(), c.lines_before_error + 1);
  EXPECT_EQ(host.messages.front(), begin);
  EXPECT_EQ(host.messages.back(), c.error);
  EXPECT_EQ(image.pixels(), before);
  EXPECT_EQ(image.pixel_writes, 0);
  EXPECT_EQ(host.scene().camera(0).streams.at(CAMERA_STREAM_ID), record);
  EXPECT_EQ(releases(host.calls), c.released);
  zeb::testing::expect_references_returned(host.ledger(), 0);
}

// What the bloom gives back when it fails after holding the scene, the camera and its stream: the
// stream, then Camera 1, then the scene.
const Lines BLOOM_HELD = {"release stream", "release Camera 1", "release scene"};
// The same with the image given back first, for faults that occur once the image was obtained.
const Lines BLOOM_ALL = {"release image", "release stream", "release Camera 1", "release scene"};

// Tonemap faults give back nothing; bloom faults give back more the later they occur: nothing
// without a scene, the scene alone without a camera, then stream, camera and scene, and also the
// image for the last two rows.
const EffectFault EFFECT_FAULTS[] = {
    {"tonemap_without_context",
     0,
     [](Broken& b) { b.give_context = false; },
     1,
     "[error] No effect context.",
     {}},
    {"tonemap_without_image",
     0,
     [](Broken& b) { b.context.null_image = true; },
     1,
     "[error] No effect image.",
     {}},
    {"bloom_without_scene",
     1,
     [](Broken& b) { b.host.null_scene = true; },
     1,
     "[error] No scene.",
     {}},
    {"bloom_without_camera",
     1,
     [](Broken& b) { b.host.scene().null_cameras = {0}; },
     1,
     "[error] No camera.",
     {"release scene"}},
    {"bloom_without_context", 1, [](Broken& b) { b.give_context = false; }, 1,
     "[error] No effect context.", BLOOM_HELD},
    {"bloom_without_image", 1, [](Broken& b) { b.context.null_image = true; }, 1,
     "[error] No effect image.", BLOOM_HELD},
    // The optics lines come first: the resources are asked for once they are written.
    {"bloom_without_resources", 1, [](Broken& b) { b.host.null_resources = true; }, 8,
     "[error] No module resources.", BLOOM_ALL},
    {"bloom_without_aperture_image", 1, [](Broken& b) { b.host.resources().null_images = true; }, 8,
     "[error] No aperture image.", BLOOM_ALL},
};

// The name generator makes each case's name its row name, such as bloom_without_scene.
INSTANTIATE_TEST_SUITE_P(Faults, EffectorFault, testing::ValuesIn(EFFECT_FAULTS),
                         [](const testing::TestParamInfo<EffectFault>& info) {
                           return std::string(info.param.name);
                         });

// A context taken back (set to null) counts as none.
TEST(EffectorContext, ContextSetToNullIsNone) {
  MemoryHost host(zeb::testing::module_resources());
  host.scene().add_camera("Camera 1");
  MemoryImage& image = host.make_image(4, 4);
  // Runs once for each effector, 0 tonemap and 1 bloom, each with a fresh module object.
  for (int32_t index : {0, 1}) {
    host.messages.clear();
    {
      ModuleObject effector(zeb::EFFECTOR_KIND_ID, index, host);
      auto* effect = static_cast<sxsdk::effector_interface*>(effector.get());
      effect->set_effect_context(&host.make_effect_context(image), nullptr);
      // Setting null after a real context must clear it, so that apply_effect fails exactly as if
      // no context had ever been given.
      effect->set_effect_context(nullptr, nullptr);
      effect->apply_effect(nullptr);
    }
    // Two lines: the begin line and the error, with no end line.
    ASSERT_EQ(host.messages.size(), 2u) << "effector " << index;
    EXPECT_EQ(host.messages[1], "[error] No effect context.");
    EXPECT_EQ(image.pixel_writes, 0);
    zeb::testing::expect_references_returned(host.ledger(), 0);
  }
}

// --- the camera options dialog ---

class CameraAttributeFault : public testing::Test {
 protected:
  // The attribute is built in the initializer list after host and camera, because members are
  // built in declaration order and it needs both.
  CameraAttributeFault()
      : host(zeb::testing::module_resources()),
        camera(host.scene().add_camera("A")),
        attribute(zeb::ATTRIBUTE_KIND_ID, 0, host) {
    store(camera, zeb::Heptagon, 4.0f);
    record = camera.streams.at(CAMERA_STREAM_ID);
    baseline = host.ledger().outstanding();  // the attribute's own reference to the services
  }

  // Runs the dialog on the fixture's camera, then requires the ledger back at the baseline:
  // everything taken during the edit is returned, and only the attribute's own reference remains.
  bool edit() {
    const bool result = attribute.attribute()->edit_camera_options(camera, nullptr);
    zeb::testing::expect_references_returned(host.ledger(), baseline);
    return result;
  }

  MemoryHost host;
  MemoryCamera& camera;
  ModuleObject attribute;
  std::vector<uint8_t> record;
  int64_t baseline = 0;
};

struct DialogFault {
  const char* name;
  std::function<void(MemoryHost&, MemoryCamera&)> fault;
  const char* error;
};

std::ostream& operator<<(std::ostream& out, const DialogFault& c) { return out << c.name; }

class CameraAttributeFaults : public CameraAttributeFault,
                              public testing::WithParamInterface<DialogFault> {};

// The user would confirm; the host fails first. Nothing is stored, the answer is false.
TEST_P(CameraAttributeFaults, OneErrorLineNothingStored) {
  // The fault is applied before the script, and the script confirms, so a false answer can only
  // come from the host failure.
  GetParam().fault(host, camera);
  host.dialog_script = zeb::host::confirm_with(nullptr, nullptr);
  EXPECT_FALSE(edit());
  // Exactly the begin line and the error: after a host failure no end line is written.
  EXPECT_EQ(host.messages, (Lines{"[begin] zeb camera attribute 1.0.0", GetParam().error}));
  EXPECT_EQ(camera.streams.at(CAMERA_STREAM_ID), record);
}

// The resources_before_null rows let the first one or two resource requests succeed, so the
// failure falls on the shape label or on the f-value label; all three resource faults give the
// same error line.
INSTANTIATE_TEST_SUITE_P(
    Faults, CameraAttributeFaults,
    testing::Values(DialogFault{"without_dialog",
                                [](MemoryHost& h, MemoryCamera&) { h.null_dialog = true; },
                                "[error] No dialog."},
                    DialogFault{"without_resources",
                                [](MemoryHost& h, MemoryCamera&) { h.null_resources = true; },
                                "[error] No module resources."},
                    // The title is set; the dialog goes back to the host with one item or none.
                    DialogFault{"without_resources_for_the_shape_label",
                                [](MemoryHost& h, MemoryCamera&) { h.resources_before_null = 1; },
                                "[error] No module resources."},
                    DialogFault{"without_resources_for_the_f_value_label",
                                [](MemoryHost& h, MemoryCamera&) { h.resources_before_null = 2; },
                                "[error] No module resources."},
                    DialogFault{"without_stream",
                                [](MemoryHost&, MemoryCamera& c) { c.null_created_stream = true; },
                                "[error] No attribute stream."}),
    [](const testing::TestParamInfo<DialogFault>& info) { return std::string(info.param.name); });

// Without a scene or an active camera to read from, the dialog opens with the defaults; the user
// can still cancel, or confirm what is shown, which is then stored on the camera handed over.
TEST_F(CameraAttributeFault, DialogWithoutActiveCameraOpensWithDefaults) {
  // Both ways of lacking an active camera, each cancelled and confirmed: four runs on one fixture,
  // so each run first restores the camera's record.
  for (const bool without_scene : {true, false}) {
    for (const bool confirm : {false, true}) {
      SCOPED_TRACE(std::string(without_scene ? "without scene" : "without active camera") +
                   (confirm ? ", confirmed" : ", cancelled"));
      camera.streams[CAMERA_STREAM_ID] = record;
      host.null_scene = without_scene;
      // Camera 0 is withheld as well, so even with a scene the active camera cannot be read.
      host.scene().null_cameras = {0};
      zeb::testing::ShownOptions shown;
      // note_shown writes what the dialog displayed into shown, then confirms or cancels.
      host.dialog_script = zeb::testing::note_shown(shown, confirm);
      host.messages.clear();
      EXPECT_EQ(edit(), confirm);
      // Circle and 16 are the defaults shown when no camera can be read, not the stored Heptagon
      // and 4.
      EXPECT_EQ(shown.shape, zeb::Circle);
      EXPECT_EQ(shown.f_value, 16.0);
      if (confirm) {
        // A confirmed dialog stores the defaults as shown and writes four report lines between
        // begin and end.
        EXPECT_EQ(host.messages,
                  (Lines{"[begin] zeb camera attribute 1.0.0", "Attribute stream ID: 9F55EACD",
                         "Aperture: Circle", "F-value: 16.000000 [-]",
                         "Attributes has been written.", "[end] zeb camera attribute"}));
        const zeb::CameraOpticsRecord stored = zeb::read_camera_optics(camera);
        EXPECT_EQ(stored.aperture_shape, zeb::Circle);
        EXPECT_EQ(stored.f_value, 16.0f);
      } else {
        // Cancelling writes only begin and end, and the camera's record stays byte for byte.
        EXPECT_EQ(host.messages,
                  (Lines{"[begin] zeb camera attribute 1.0.0", "[end] zeb camera attribute"}));
        EXPECT_EQ(camera.streams.at(CAMERA_STREAM_ID), record);
      }
    }
  }
}

// --- the delete command ---

class DeleteCommandFault : public testing::Test {
 protected:
  // Three cameras, each with a stored record (shape 1, f-value 2.0), so a deletion on any of them
  // would show in the stream counts.
  DeleteCommandFault()
      : host(zeb::testing::module_resources()), command(zeb::PLUGIN_KIND_ID, 0, host) {
    for (const char* name : {"C0", "C1", "C2"}) store(host.scene().add_camera(name), 1, 2.0f);
    // Setup calls are dropped so that the expected call lists start with the command's first
    // get_scene.
    host.calls.clear();
  }

  void run() {
    command.get()->run_command(host, nullptr);
    zeb::testing::expect_references_returned(host.ledger(), 0);
  }

  MemoryHost host;
  ModuleObject command;
};

// Without a scene the only host call is get_scene; no camera is counted or fetched.
TEST_F(DeleteCommandFault, WithoutSceneNothingIsTouched) {
  host.null_scene = true;
  run();
  EXPECT_EQ(host.messages,
            (Lines{"[begin] zeb delete camera attribute plugin 1.0.0", "[error] No scene."}));
  EXPECT_EQ(host.calls, (Lines{"get_scene"}));
  for (int32_t index = 0; index < 3; ++index)
    EXPECT_EQ(host.scene().camera(index).streams.count(CAMERA_STREAM_ID), 1u);
}

// A camera the host does not deliver, first, halfway or last: no camera loses its record, and the
// cameras obtained before it are given back in order, then the scene.
TEST_F(DeleteCommandFault, MissingCameraLeavesEveryRecord) {
  // missing takes 0, 1 and 2: the first, the middle and the last camera withheld.
  for (int32_t missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE("camera " + std::to_string(missing) + " missing");
    host.scene().null_cameras = {missing};
    host.messages.clear();
    host.calls.clear();
    run();
    EXPECT_EQ(host.messages,
              (Lines{"[begin] zeb delete camera attribute plugin 1.0.0", "[error] No camera."}));
    // Worked for missing = 1: get_scene, camera_count, camera_at 0, camera_count, camera_at 1,
    // release C0, release scene; camera_count is asked before each camera_at, and the releases
    // come only after the failure.
    Lines expected_calls = {"get_scene"}, expected_releases;
    for (int32_t index = 0; index <= missing; ++index)
      expected_calls.insert(expected_calls.end(),
                            {"camera_count", "camera_at " + std::to_string(index)});
    for (int32_t index = 0; index < missing; ++index)
      expected_releases.push_back("release C" + std::to_string(index));
    expected_releases.push_back("release scene");
    expected_calls.insert(expected_calls.end(), expected_releases.begin(), expected_releases.end());
    EXPECT_EQ(host.calls, expected_calls);
    // No camera loses its record, including those fetched before the missing one.
    for (int32_t index = 0; index < 3; ++index)
      EXPECT_EQ(host.scene().camera(index).streams.count(CAMERA_STREAM_ID), 1u) << index;
  }
}

// --- the exports ---

struct Entry {
  const IID* kind;
  int32_t index;
};
// Every registered kind and index pair, walked by the export fault tests below.
const Entry ENTRIES[] = {{&zeb::ATTRIBUTE_KIND_ID, 0},
                         {&zeb::EFFECTOR_KIND_ID, 0},
                         {&zeb::EFFECTOR_KIND_ID, 1},
                         {&zeb::PLUGIN_KIND_ID, 0}};

// get_name with no host, and with a host whose resources are null: both answer null for every
// entry, and the ledger holds nothing afterwards.
TEST(ExportsFault, NoNameWithoutServicesOrResources) {
  MemoryHost host(zeb::testing::module_resources());
  host.null_resources = true;
  for (const Entry& entry : ENTRIES) {
    EXPECT_EQ(zeb::testing::loaded_module().get_name(entry.kind, entry.index, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(zeb::testing::loaded_module().get_name(entry.kind, entry.index, &host, nullptr),
              nullptr);
  }
  EXPECT_EQ(host.ledger().outstanding(), 0);
}

TEST(ExportsFault, NothingCreatedWithoutServices) {
  for (const Entry& entry : ENTRIES) {
    // A non-null value that is only compared, never used: without a host, create_interface must
    // answer 0 and leave the out pointer as it was.
    auto* const untouched = reinterpret_cast<sxsdk::plugin_interface*>(0x1);
    sxsdk::plugin_interface* object = untouched;
    EXPECT_EQ(zeb::testing::loaded_module().create_interface(entry.kind, entry.index, &object,
                                                             nullptr, nullptr),
              0);
    EXPECT_EQ(object, untouched);
  }
}

// A null kind counts as no entry for every export, and create_interface with a null out pointer
// also answers 0, all without a single host call.
TEST(ExportsFault, NullKindHasNoEntry) {
  MemoryHost host(zeb::testing::module_resources());
  auto& module = zeb::testing::loaded_module();
  sxsdk::plugin_interface* object = nullptr;
  EXPECT_EQ(module.has_interface(nullptr, &host), 0);
  EXPECT_EQ(module.get_uuid(nullptr, 0, nullptr), Uuid{});
  EXPECT_EQ(module.get_name(nullptr, 0, &host, nullptr), nullptr);
  EXPECT_EQ(module.create_interface(nullptr, 0, &object, &host, nullptr), 0);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(module.create_interface(&zeb::EFFECTOR_KIND_ID, 0, nullptr, &host, nullptr), 0);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(host.ledger().outstanding(), 0);
}

}  // namespace
