// Colours of labels shown together: every label keeps its stable colour unless another
// shown label's looks like it, and the same labels always get the same colours.
#include "VellumtideApp/design/SeriesColors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VellumtideApp/design/DesignSystem.hpp"

using namespace vt;

namespace {

QColor colourOf(std::size_t entry) { return DesignSystem::stableColorAt(entry); }

// Every pair of the labels' colours is told apart.
void expectDistinct(const std::vector<std::string>& labels, const std::vector<std::size_t>& entries) {
    for (std::size_t i = 0; i < labels.size(); ++i)
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(SeriesColors::alike(colourOf(entries[i]), colourOf(entries[j])))
                << labels[i] << " (" << entries[i] << ") and " << labels[j] << " (" << entries[j] << ")";
}

TEST(SeriesColors, TheStableEntriesOfCollidingModelsLookAlike) {
    // Why the shown labels are resolved at all: the hash gives these pairs one entry, and
    // the palette's blues are near one another.
    const std::pair<const char*, const char*> pairs[] = {
        {"gpt-5-codex", "gpt-5"},
        {"claude-sonnet-4", "claude-opus-4"},
        {"claude-opus-4-6", "gpt-5.1-codex-mini"},
    };
    for (const auto& [a, b] : pairs) EXPECT_EQ(DesignSystem::stableIndex(a), DesignSystem::stableIndex(b)) << a;
    EXPECT_TRUE(SeriesColors::alike(colourOf(0), colourOf(5)));   // two light blues
    EXPECT_TRUE(SeriesColors::alike(colourOf(8), colourOf(13)));  // two dark blues
    EXPECT_FALSE(SeriesColors::alike(colourOf(0), colourOf(2)));  // blue and orange
}

TEST(SeriesColors, ShownTogetherNoTwoLabelsLookAlike) {
    const std::vector<std::vector<std::string>> sets = {
        {"gpt-5-codex", "gpt-5"},
        {"claude-sonnet-4", "claude-opus-4"},
        {"claude-opus-4-6", "gpt-5.1-codex-mini"},
        {"gpt-5-codex", "gpt-5", "claude-sonnet-4", "claude-opus-4", "codex-auto-review"},
    };
    for (const auto& labels : sets) expectDistinct(labels, SeriesColors::entries(labels));
}

TEST(SeriesColors, BeyondWhatThePaletteTellsApartNoTwoLabelsShareAnEntry) {
    const std::vector<std::string> labels = {"gpt-5-codex",     "claude-sonnet-4",   "gpt-5",
                                             "claude-opus-4",   "gpt-5-mini",        "claude-haiku-4",
                                             "codex-auto-review", "claude-opus-4-6", "gpt-5.1-codex-mini"};
    std::vector<std::size_t> entries = SeriesColors::entries(labels);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(std::adjacent_find(entries.begin(), entries.end()), entries.end());
}

TEST(SeriesColors, ALabelKeepsItsStableColourWhereNothingClashes) {
    // gpt-5-codex (orange) and claude-sonnet-4 (blue) look nothing alike.
    const std::vector<std::string> apart = {"gpt-5-codex", "claude-sonnet-4"};
    const std::vector<std::size_t> entries = SeriesColors::entries(apart);
    EXPECT_EQ(entries[0], DesignSystem::stableIndex("gpt-5-codex"));
    EXPECT_EQ(entries[1], DesignSystem::stableIndex("claude-sonnet-4"));
    // Of a clashing pair, the first in text order keeps its colour; a label that clashes
    // with neither keeps its own too.
    const std::vector<std::string> clash = {"gpt-5-codex", "gpt-5", "claude-sonnet-4"};
    const std::vector<std::size_t> resolved = SeriesColors::entries(clash);
    EXPECT_EQ(resolved[1], DesignSystem::stableIndex("gpt-5"));
    EXPECT_NE(resolved[0], DesignSystem::stableIndex("gpt-5-codex"));
    EXPECT_EQ(resolved[2], DesignSystem::stableIndex("claude-sonnet-4"));
}

TEST(SeriesColors, TheSameLabelsGetTheSameColoursInAnyOrder) {
    std::vector<std::string> labels = {"gpt-5-codex", "claude-sonnet-4", "gpt-5", "claude-opus-4", "gpt-5-mini",
                                       "claude-opus-4-6", "gpt-5.1-codex-mini"};
    const std::vector<std::size_t> first = SeriesColors::entries(labels);
    std::vector<std::pair<std::string, std::size_t>> byLabel;
    for (std::size_t i = 0; i < labels.size(); ++i) byLabel.emplace_back(labels[i], first[i]);
    std::sort(byLabel.begin(), byLabel.end());
    std::sort(labels.begin(), labels.end());
    do {
        const std::vector<std::size_t> again = SeriesColors::entries(labels);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto found = std::find_if(byLabel.begin(), byLabel.end(), [&](const auto& p) { return p.first == labels[i]; });
            ASSERT_EQ(again[i], found->second) << labels[i];
        }
    } while (std::next_permutation(labels.begin(), labels.begin() + 4));
    // A label given twice gets one colour.
    const std::vector<std::size_t> twice = SeriesColors::entries({"gpt-5", "gpt-5"});
    EXPECT_EQ(twice[0], twice[1]);
}

TEST(SeriesColors, LabelsAvoidTheColoursAlreadyTaken) {
    // "unknown" hashes to entry 5, a blue like the taken one.
    ASSERT_EQ(DesignSystem::stableIndex("unknown"), 5u);
    const std::vector<std::size_t> entries = SeriesColors::entries({"unknown"}, {colourOf(0)});
    EXPECT_FALSE(SeriesColors::alike(colourOf(entries[0]), colourOf(0)));
    EXPECT_TRUE(SeriesColors::entries({}).empty());
}

TEST(SeriesColors, MoreLabelsThanThePaletteTellsApartStillGetAnEntryEach) {
    std::vector<std::string> labels;
    for (int i = 0; i < 40; ++i) labels.push_back("model-" + std::to_string(i));
    const std::vector<std::size_t> entries = SeriesColors::entries(labels);
    ASSERT_EQ(entries.size(), labels.size());
    for (const std::size_t entry : entries) EXPECT_LT(entry, 16u);
}

}  // namespace

namespace {

TEST(SeriesColors, KindsKeepTheirColoursAndOtherLabelsKeepClearOfThem) {
    const std::vector<std::string> labels = {"gpt-5-codex", "gpt-5", "Codex", "Claude Code"};
    const DesignSystem::LabelColors colours = DesignSystem::seriesColors(labels);
    EXPECT_EQ(colours.at("Codex"), DesignSystem::kindColor("Codex"));
    EXPECT_EQ(colours.at("Claude Code"), DesignSystem::kindColor("Claude Code"));
    const QPalette light;
    const QColor codex = colours.at("gpt-5-codex").resolve(light), plain = colours.at("gpt-5").resolve(light);
    EXPECT_FALSE(SeriesColors::alike(codex, plain));
    for (const QColor& model : {codex, plain})
        for (const QColor& kind : {DesignSystem::paletteLight()[2], DesignSystem::paletteDark()[2],
                                   DesignSystem::paletteLight()[1], DesignSystem::paletteDark()[1]})
            EXPECT_FALSE(SeriesColors::alike(model, kind)) << model.name().toStdString();
}

}  // namespace
