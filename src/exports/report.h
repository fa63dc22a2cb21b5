#ifndef CLIPCULL_EXPORTS_REPORT_H_
#define CLIPCULL_EXPORTS_REPORT_H_

#include <cstddef>
#include <string>
#include <vector>

#include "exports/exports.h"
#include "exports/outcome.h"

// The self-contained HTML report of a run: a summary, then one row per clip
// in list order. Decodes a few frames of every analysed clip again for its
// pictures (run_info::thumbnails); a clip that no longer opens gets its row
// and the reason it has none.
std::string report_html(const std::vector<clip_outcome>& clips,
                        const run_info& run);

// Past this many clips the report is an index (NAME.html: the summary, its
// failures linked to their rows, a link to each page) and pages of this
// many clips each (NAME-page-1.html on), so that a browser opens each
// page and a run holds one at a time; up to it, report_html's one page.
inline constexpr std::size_t report_page_clips = 2000;

// What a page's file name adds to the run's name: "-page-2".
std::string report_page_suffix(std::size_t page);

// How many files the report of `clips` clips is: 1, or the index and its
// pages.
std::size_t report_file_count(std::size_t clips,
                              std::size_t page_clips = report_page_clips);

// File k of report_file_count: the one page, or the index (k = 0), or
// page k, whose pictures are grabbed then. Links name the run's files.
export_file report_file(const std::vector<clip_outcome>& clips,
                        const run_info& run, std::size_t k,
                        std::size_t page_clips = report_page_clips);

#endif  // CLIPCULL_EXPORTS_REPORT_H_
