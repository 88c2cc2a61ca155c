// Which part and layer of a file the effectors work on, from the channel names and part names
// alone: the default rules, --layer and --part, and refusals that tell the user what there is.
#include "host/files/image_layers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zeb::host {
namespace {

// Builds the header of one part from channel names alone. The tests supply no pixels, so the 4x4
// size and half floats only make the header valid.
OIIO::ImageSpec part_of(const std::vector<std::string>& channels, const std::string& name = "",
                        int alpha = -1) {
  // The channel count is taken from the names, so nchannels and channelnames always agree.
  OIIO::ImageSpec header(4, 4, static_cast<int>(channels.size()), OIIO::TypeDesc::HALF);
  header.channelnames = channels;
  // -1 marks no channel as alpha. GreyAndAlpha passes 0 and AlphaMarkedUnderAnotherName passes 3
  // to show that a channel marked by position counts as alpha even when its name is not "A".
  header.alpha_channel = alpha;
  // The "name" attribute is set only when a name is given, so a part can also be unnamed. Refusals
  // that point at a part quote this name, as in part 1 "layers".
  if (!name.empty()) header.attribute("name", name);
  return header;
}

// One view layer with its channels sorted by name. AO sits at 0 to 2 in B, G, R order, Combined A
// at 3, Combined B, G, R at 4 to 6, and Depth.Z at 7. That is why the Combined cases expect colour
// {6, 5, 4} (R, G, B) and alpha 3.
const std::vector<std::string> BLENDER = {
    "ViewLayer.AO.B",       "ViewLayer.AO.G",       "ViewLayer.AO.R",       "ViewLayer.Combined.A",
    "ViewLayer.Combined.B", "ViewLayer.Combined.G", "ViewLayer.Combined.R", "ViewLayer.Depth.Z"};

// As Blender 3.4 writes two view layers (the file sorts the channels by name), and one view
// layer rendered through the compositor, which adds the composited image as its own layer.
const std::vector<std::string> BLENDER_TWO_VIEW_LAYERS = {
    "Second Layer.Combined.A", "Second Layer.Combined.B", "Second Layer.Combined.G",
    "Second Layer.Combined.R", "Second Layer.Depth.Z",    "ViewLayer.AO.B",
    "ViewLayer.AO.G",          "ViewLayer.AO.R",          "ViewLayer.Combined.A",
    "ViewLayer.Combined.B",    "ViewLayer.Combined.G",    "ViewLayer.Combined.R"};
// Composite.Combined and ViewLayer.Combined both end in a Combined pass, so no Combined pass is
// preferred here. The expected refusal lists all three colour layers.
const std::vector<std::string> BLENDER_COMPOSITED = {
    "Composite.Combined.A", "Composite.Combined.B", "Composite.Combined.G", "Composite.Combined.R",
    "ViewLayer.AO.B",       "ViewLayer.AO.G",       "ViewLayer.AO.R",       "ViewLayer.Combined.A",
    "ViewLayer.Combined.B", "ViewLayer.Combined.G", "ViewLayer.Combined.R", "ViewLayer.Depth.Z"};

// One row of the table: the inputs, then either the choice to expect or the exact refusal text. An
// empty error selects the choice branch of the test.
struct ChoiceCase {
  const char* name;
  std::vector<OIIO::ImageSpec> parts;
  std::string part;   // --part
  std::string layer;  // --layer
  // Either the choice: part, layer name, colour channels, alpha channel ...
  int chosen_part;
  // Empty when the colour comes from channels without a layer prefix, such as plain R, G, B or a
  // lone Y.
  std::string chosen_layer;
  // Channel indices in R, G, B order, or a single index for grey. PlainBeforeLayers expects {5, 4,
  // 3} because B, G, R stand at 3, 4, 5.
  std::vector<int> colour;
  // -1 when the chosen layer has no alpha channel.
  int alpha;
  // ... or the refusal, whole.
  std::string error;
};
// Lets googletest print a failing case by its name instead of dumping the struct's bytes. It is
// found by argument-dependent lookup because it sits in the same namespace as ChoiceCase.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class ChooseLayerTest : public ::testing::TestWithParam<ChoiceCase> {};

// Each case runs either the refusal branch or the choice branch, never both.
TEST_P(ChooseLayerTest, TakesTheLayerOrSaysWhatThereIs) {
  const ChoiceCase& c = GetParam();
  if (!c.error.empty()) {
    // Only std::runtime_error is caught. Any other exception escapes and googletest counts the
    // case as failed.
    try {
      choose_layer(c.parts, c.part, c.layer, "in.exr");
      ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& error) {
      // The message is compared whole, so a change in wording, punctuation or the order of listed
      // layers breaks the case.
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    // Returning here keeps the choice expectations from being checked on a refusal case, where the
    // chosen_* fields are just placeholders.
    return;
  }
  // "in.exr" is the file name every expected message starts with.
  const LayerChoice choice = choose_layer(c.parts, c.part, c.layer, "in.exr");
  EXPECT_EQ(choice.part, c.chosen_part);
  EXPECT_EQ(choice.layer.name, c.chosen_layer);
  // Vectors compare element by element, so order matters: {2, 1, 0} and {0, 1, 2} are different
  // choices.
  EXPECT_EQ(choice.layer.colour, c.colour);
  EXPECT_EQ(choice.layer.alpha, c.alpha);
}

// The table pins down these rules. Channels named R, G, B without a prefix win over any layer. A
// single colour layer is taken. Among Blender layers, one Combined pass is taken only when all the
// other layers are in its view layer and there is no stray channel. Refusals list the Combined
// passes first. A lone channel of any name is taken as grey. Without --part, the first part that
// has what is asked for is taken. The lambda names each instance after its case, so names must
// stay unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseLayerTest,
    ::testing::Values(
        ChoiceCase{"PlainRgba", {part_of({"R", "G", "B", "A"})}, "", "", 0, "", {0, 1, 2}, 3, ""},
        // Named R, G, B win over any layer, wherever they stand.
        ChoiceCase{"PlainBeforeLayers",
                   {part_of({"AO.R", "AO.G", "AO.B", "B", "G", "R", "Z"})},
                   "",
                   "",
                   0,
                   "",
                   {5, 4, 3},
                   -1,
                   ""},
        ChoiceCase{"TheOneLayerWithColour",
                   {part_of({"diffuse.B", "diffuse.G", "diffuse.R", "depth.Z"})},
                   "",
                   "",
                   0,
                   "diffuse",
                   {2, 1, 0},
                   -1,
                   ""},
        ChoiceCase{"TwoLayersAreRefused",
                   {part_of({"diffuse.R", "diffuse.G", "diffuse.B", "specular.R", "specular.G",
                             "specular.B"})},
                   "",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: 2 layers have R, G and B; pick one with --layer: diffuse, specular"},
        // Blender's multilayer EXR of one view layer: its Combined pass is the rendering.
        ChoiceCase{"BlenderViewLayerCombined",
                   {part_of(BLENDER)},
                   "",
                   "",
                   0,
                   "ViewLayer.Combined",
                   {6, 5, 4},
                   3,
                   ""},
        ChoiceCase{"BlenderViewLayerNameWithDots",
                   {part_of({"Shot.010.AO.R", "Shot.010.AO.G", "Shot.010.AO.B",
                             "Shot.010.Combined.R", "Shot.010.Combined.G", "Shot.010.Combined.B"})},
                   "",
                   "",
                   0,
                   "Shot.010.Combined",
                   {3, 4, 5},
                   -1,
                   ""},
        ChoiceCase{"BlenderTwoViewLayersNameTheCombinedFirst",
                   {part_of(BLENDER_TWO_VIEW_LAYERS)},
                   "",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: 3 layers have R, G and B; pick one with --layer: Second "
                   "Layer.Combined, ViewLayer.Combined, ViewLayer.AO"},
        ChoiceCase{"BlenderCompositedIsTwoImages",
                   {part_of(BLENDER_COMPOSITED)},
                   "",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: 3 layers have R, G and B; pick one with --layer: "
                   "Composite.Combined, ViewLayer.Combined, ViewLayer.AO"},
        ChoiceCase{"BlenderWithoutCombinedPass",
                   {part_of({"ViewLayer.AO.R", "ViewLayer.AO.G", "ViewLayer.AO.B",
                             "ViewLayer.DiffCol.R", "ViewLayer.DiffCol.G", "ViewLayer.DiffCol.B"})},
                   "",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: 2 layers have R, G and B; pick one with --layer: ViewLayer.AO, "
                   "ViewLayer.DiffCol"},
        // A layer outside the view layer means the file is not Blender's own any more.
        ChoiceCase{"CombinedBesideAForeignLayer",
                   {part_of({"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                             "glow.R", "glow.G", "glow.B"})},
                   "",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: 2 layers have R, G and B; pick one with --layer: "
                   "ViewLayer.Combined, glow"},
        ChoiceCase{
            "CombinedBesideAChannelOfNoLayer",
            {part_of({"ViewLayer.AO.R", "ViewLayer.AO.G", "ViewLayer.AO.B", "ViewLayer.Combined.R",
                      "ViewLayer.Combined.G", "ViewLayer.Combined.B", "object_id"})},
            "",
            "",
            0,
            "",
            {},
            -1,
            "in.exr: 2 layers have R, G and B; pick one with --layer: "
            "ViewLayer.AO, ViewLayer.Combined"},
        ChoiceCase{"PlainRgbBeforeBlenderCombined",
                   {part_of({"B", "G", "R", "ViewLayer.Combined.B", "ViewLayer.Combined.G",
                             "ViewLayer.Combined.R"})},
                   "",
                   "",
                   0,
                   "",
                   {2, 1, 0},
                   -1,
                   ""},
        ChoiceCase{"LayerNamed",
                   {part_of(BLENDER)},
                   "",
                   "ViewLayer.Combined",
                   0,
                   "ViewLayer.Combined",
                   {6, 5, 4},
                   3,
                   ""},
        ChoiceCase{"LayerNamedWithoutAlpha",
                   {part_of(BLENDER)},
                   "",
                   "ViewLayer.AO",
                   0,
                   "ViewLayer.AO",
                   {2, 1, 0},
                   -1,
                   ""},
        ChoiceCase{"UnknownLayerListsTheOthers",
                   {part_of(BLENDER)},
                   "",
                   "ViewLayer.Combine",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: no layer \"ViewLayer.Combine\" with R, G and B; layers that have "
                   "them: ViewLayer.AO, ViewLayer.Combined"},
        ChoiceCase{"LayerWithoutColourIsNoLayer",
                   {part_of(BLENDER)},
                   "",
                   "ViewLayer.Depth",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: no layer \"ViewLayer.Depth\" with R, G and B; layers that have "
                   "them: ViewLayer.AO, ViewLayer.Combined"},
        ChoiceCase{"GreyY", {part_of({"Y"})}, "", "", 0, "", {0}, -1, ""},
        ChoiceCase{"GreyLayerByName",
                   {part_of({"R", "G", "B", "mask.Y"})},
                   "",
                   "mask",
                   0,
                   "mask",
                   {3},
                   -1,
                   ""},
        ChoiceCase{"OneChannelOfAnyName", {part_of({"depth"})}, "", "", 0, "", {0}, -1, ""},
        ChoiceCase{"GreyAndAlpha", {part_of({"A", "L"}, "", 0)}, "", "", 0, "", {1}, 0, ""},
        // TIFF and other formats mark their alpha by position, not by name.
        ChoiceCase{"AlphaMarkedUnderAnotherName",
                   {part_of({"R", "G", "B", "Alpha"}, "", 3)},
                   "",
                   "",
                   0,
                   "",
                   {0, 1, 2},
                   3,
                   ""},
        ChoiceCase{"NothingToTake",
                   {part_of({"N.X", "N.Y", "N.Z"})},
                   "",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: no layer with R, G and B and no grey channel Y; its channels are "
                   "N.X, N.Y, N.Z"},
        ChoiceCase{"FirstPartWithColour",
                   {part_of({"Z"}, "depth"), part_of({"R", "G", "B", "A"}, "beauty")},
                   "",
                   "",
                   1,
                   "",
                   {0, 1, 2},
                   3,
                   ""},
        ChoiceCase{"FirstPartWithTheLayer",
                   {part_of({"R", "G", "B"}, "beauty"), part_of({"AO.R", "AO.G", "AO.B"}, "ao")},
                   "",
                   "AO",
                   1,
                   "AO",
                   {0, 1, 2},
                   -1,
                   ""},
        ChoiceCase{"PartByName",
                   {part_of({"R", "G", "B"}, "beauty"), part_of({"Y"}, "mask")},
                   "mask",
                   "",
                   1,
                   "",
                   {0},
                   -1,
                   ""},
        ChoiceCase{"PartByIndex",
                   {part_of({"R", "G", "B"}, "beauty"), part_of({"Y"}, "mask")},
                   "1",
                   "",
                   1,
                   "",
                   {0},
                   -1,
                   ""},
        ChoiceCase{"AmbiguousPartIsNamed",
                   {part_of({"Z"}, "depth"), part_of(BLENDER_COMPOSITED, "layers")},
                   "",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: 3 layers have R, G and B in part 1 \"layers\"; pick one with "
                   "--layer: Composite.Combined, ViewLayer.Combined, ViewLayer.AO"},
        ChoiceCase{"BlenderPartAfterAnother",
                   {part_of({"Z"}, "depth"), part_of(BLENDER, "layers")},
                   "",
                   "",
                   1,
                   "ViewLayer.Combined",
                   {6, 5, 4},
                   3,
                   ""},
        ChoiceCase{"UnknownLayerAcrossParts",
                   {part_of({"R", "G", "B"}, "beauty"), part_of({"AO.R", "AO.G", "AO.B"}, "ao")},
                   "",
                   "SSS",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: no layer \"SSS\" with R, G and B; layers that have them: R, G, B (no "
                   "layer name) in part 0 \"beauty\", AO in part 1 \"ao\""},
        ChoiceCase{"PartOutOfRange",
                   {part_of({"R", "G", "B"})},
                   "1",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: no part 1 (the file has 1 part, from 0)"},
        ChoiceCase{"UnknownPartName",
                   {part_of({"R", "G", "B"}, "beauty"), part_of({"Y"}, "mask")},
                   "diffuse",
                   "",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: no part named \"diffuse\"; the parts are \"beauty\", \"mask\""},
        ChoiceCase{"PartWithoutTheLayer",
                   {part_of({"R", "G", "B"}, "beauty"), part_of({"AO.R", "AO.G", "AO.B"}, "ao")},
                   "0",
                   "AO",
                   0,
                   "",
                   {},
                   -1,
                   "in.exr: no layer \"AO\" with R, G and B in part 0 \"beauty\"; layers that "
                   "have them: R, G, B (no layer name)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The headers of two renders Blender 3.4 wrote (8x4, Cycles, passes AO, Depth, Diffuse Colour
// and Normal), read from the files themselves.
std::vector<OIIO::ImageSpec> headers_of(const std::string& name) {
  // The path starts at the source tree root given by ZEB_SOURCE_DIR, so the test does not depend
  // on the directory it runs from.
  const std::string path = std::string(ZEB_SOURCE_DIR) + "/tests/data/blender/" + name;
  auto input = OIIO::ImageInput::open(path);
  // ImageInput::open returns null on failure. Throwing with OIIO's error text makes the test fail
  // with the path and the reason, rather than crashing on a null input.
  if (!input) throw std::runtime_error(path + ": " + OIIO::geterror());
  // Only the header of the first subimage is taken. The tests below expect every layer of these
  // renders among its channels.
  return {input->spec()};
}

// Channels are looked up by index in the real file's own names, so the test checks that the chosen
// indices point at Combined R, B and A without assuming the order Blender wrote them in.
TEST(BlenderFileTest, OneViewLayerGivesItsCombinedPass) {
  const std::vector<OIIO::ImageSpec> parts = headers_of("one_view_layer.exr");
  const LayerChoice choice = choose_layer(parts, "", "", "one_view_layer.exr");
  EXPECT_EQ(choice.layer.name, "ViewLayer.Combined");
  const auto& names = parts[0].channelnames;
  // Asserting the size first stops the test before colour[2] is read when fewer than three indices
  // came back.
  ASSERT_EQ(choice.layer.colour.size(), 3u);
  EXPECT_EQ(names[static_cast<std::size_t>(choice.layer.colour[0])], "ViewLayer.Combined.R");
  EXPECT_EQ(names[static_cast<std::size_t>(choice.layer.colour[2])], "ViewLayer.Combined.B");
  EXPECT_EQ(names[static_cast<std::size_t>(choice.layer.alpha)], "ViewLayer.Combined.A");
}

// In the real render, four layers have R, G and B. The expected list puts both view layers'
// Combined passes first, then AO and DiffCol. No Combined pass is taken because there are two of
// them.
TEST(BlenderFileTest, TwoViewLayersAreRefusedCombinedFirst) {
  try {
    choose_layer(headers_of("two_view_layers.exr"), "", "", "two_view_layers.exr");
    ADD_FAILURE() << "no refusal";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "two_view_layers.exr: 4 layers have R, G and B; pick one with --layer: Second "
              "Layer.Combined, ViewLayer.Combined, ViewLayer.AO, ViewLayer.DiffCol");
  }
}

// list_layers groups channels by the text before the last dot, so "ViewLayer.AO.R" goes to
// "ViewLayer.AO". Channels without a dot (R, G, B, A and Z) form the unnamed layer, with their
// indices in file order. A layer is listed even without a full set of colours: AO here has only R
// and G.
TEST(ListLayersTest, GroupsChannelsByTheNameBeforeTheLastDot) {
  const std::vector<LayerListing> layers =
      list_layers(part_of({"R", "G", "B", "A", "ViewLayer.AO.R", "ViewLayer.AO.G", "Z"}));
  // Exactly two groups are expected, so the unnamed channels must land in one group even though
  // they stand on both sides of the AO channels.
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].name, "");
  // Z at index 6 joins the unnamed group after A, showing that the channels keep their file order
  // and are not moved to the end.
  EXPECT_EQ(layers[0].channels, (std::vector<int>{0, 1, 2, 3, 6}));
  EXPECT_EQ(layers[1].name, "ViewLayer.AO");
  EXPECT_EQ(layers[1].channels, (std::vector<int>{4, 5}));
}

}  // namespace
}  // namespace zeb::host
