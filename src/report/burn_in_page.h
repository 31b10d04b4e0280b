#pragma once

#include "burn_in_figures.h"
#include "burn_in_model.h"
#include "html_page.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kzd {

// Stretches of time each supply chart is reduced to (its lowest and highest reading in
// each): about two screens' width, so a chart drawn full width loses nothing it could show.
inline constexpr std::size_t kChartColumns = 3000;
// The most failing frames a chart keeps one by one; beyond that they are reduced too.
inline constexpr std::size_t kExactFailingFrames = 20000;
// The most failing runs and quiet spans listed in a table (the charts draw all of them).
inline constexpr std::size_t kTableRows = 50;

// The page's title: the board's serial number, or the file's name.
std::string BurnInTitle(const BurnInLog& log);

// The figures as tables (each figure in an element with a data-figure attribute, for
// scripts and tests) and the charts with their data.
std::vector<PageSection> BurnInSections(const BurnInLog& log, const BurnInFigures& figures);

// "2024-05-01T12:34:56.789Z".
std::string LogTime(std::int64_t ms);
// A length of time for people: "0.8 s", "12.3 s", "5 min 03.0 s", "2 h 05 min 03 s".
std::string Duration(std::int64_t ms);

} // namespace kzd
