#pragma once

#include "html_page.h"
#include "results/plural.h"
#include "yield_figures.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kzd {

// The yield as parts of a page: a summary with the rule the figures follow, the yield per
// day, station and variant (Chart.js bars and tables), the failing checks as a Pareto
// chart, the retested boards and the attempts without a verdict. Every figure shown is in
// an element a test finds: tables by id ("yield-days"), rows by data-name, cells by
// data-figure ("first-pass-yield"); each chart's canvas says data-chart="drawn" once
// drawn, and data-values the values it was drawn from. The page draws the figures as given and
// computes none.
std::vector<PageSection> YieldSections(const YieldFigures& figures);

// The page's title.
std::string YieldTitle(const YieldFigures& figures);

// A verdict's table cell, coloured: <td class="fail" data-figure="verdict">FAIL</td>.
std::string VerdictCell(CheckVerdict verdict);

// "66.7 %", or "–" when there is no whole to share.
std::string PercentText(int part, int whole);

} // namespace kzd
