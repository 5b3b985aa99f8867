// The colours of the series one chart or legend shows together. Every label has a stable
// entry of the sixteen palette colours, hashed from its text, so that it keeps one colour
// across views and runs; but the hash gives labels whose characters add up alike one
// entry (gpt-5 and gpt-5-codex), and several entries are blues hard to tell apart. Among
// the labels shown together, those whose colours would look alike move to the entries
// that stand farthest from the colours already shown, the same way for the same labels.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <QColor>

namespace vt::SeriesColors {

// How far apart two colours look: the distance of their CIE L*a*b* values (ΔE 1976).
double difference(const QColor& a, const QColor& b);
// Whether two colours are hard to tell apart side by side.
bool alike(const QColor& a, const QColor& b);

// The palette entry (0…15: `paletteLight`, then `paletteDark`) of each label, in the order
// given, for labels shown together beside the colours `taken` (the session kinds' own).
// In text order, a label keeps its stable entry unless its colour looks like a taken one
// or one kept before it (so of labels that look alike, the first keeps its colour); the
// others then take, in text order, the entry farthest from every colour given out. The
// result depends only on the set of labels and the taken colours, not on their order.
// With more labels than the palette tells apart, the farthest entry can be one given out.
std::vector<std::size_t> entries(const std::vector<std::string>& labels, const std::vector<QColor>& taken = {});

}  // namespace vt::SeriesColors
