#pragma once
// The batch's report.html: one static page, no server and no network needed, with the summary table, then
// each row's workspace picture and its peaks; every table sorts by a click on a column's header.
#include <string>
#include <vector>

#include "halvorin/batch/Gather.h"

namespace halvorin::batch {

std::string ReportHtml(const Plan& plan, const std::vector<RowOutcome>& outcomes);

}  // namespace halvorin::batch
