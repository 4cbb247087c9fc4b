// Times one workbook export of N generated items and reports memory, either through
// export_xlsx or through a minimal libxlsxwriter writer of the same cells (no checks,
// no column fitting, no read-back), so the two can be compared in one script.
//
//   bench_xlsx ours|minimal vertical|horizontal N PATH
//
// Prints one JSON line: seconds, peak resident memory before and after the export (KiB).
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exporting/export_xlsx.h"

namespace ex = corvane::exporting;

namespace {

// The maximum resident size is a high-water mark, in KiB on Linux, and never falls while the
// process lives. The figure taken after the export therefore shows growth only where the export
// went beyond the earlier peak.
long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::vector<ex::ExportItem> make_items(std::size_t n) {
  std::vector<ex::ExportItem> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i + 1);
    // Numbering starts at 1, so i = 0 gives holiday/IMG_1.jpg. The folder in front gives the stem
    // step a slash to cut at.
    items.push_back({"holiday/IMG_" + id + ".jpg", "https://img.example/images/2024/03/05/IMG_" + id + ".jpg"});
  }
  return items;
}

// Cuts after the last slash, then before the last dot: holiday/IMG_7.jpg becomes IMG_7. A dot in
// first place does not count as an extension, so .profile stays whole.
std::string naive_stem(const std::string& name) {
  const auto slash = name.rfind('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  const auto dot = last.rfind('.');
  return dot == std::string::npos || dot == 0 ? last : last.substr(0, dot);
}

int minimal(bool horizontal, const std::vector<ex::ExportItem>& items, const char* path) {
  lxw_workbook_options options{};
  // In this mode libxlsxwriter keeps only the current row in memory and flushes it when a later
  // row begins, so cells must be written in row order. Both layouts below do so; filling column by
  // column would lose cells.
  options.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path, &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* header = workbook_add_format(wb);
  lxw_format* highlight = workbook_add_format(wb);
  lxw_format* bold = workbook_add_format(wb);
  lxw_format* plain = workbook_add_format(wb);
  for (lxw_format* f : {header, highlight, bold, plain}) format_set_border(f, LXW_BORDER_THIN);
  format_set_bold(header);
  format_set_bold(bold);
  format_set_bg_color(header, 0xFFFF00);
  format_set_bg_color(highlight, 0xFFFF00);
  if (!horizontal) {
    worksheet_write_string(ws, 0, 0, "Original Filename", header);
    worksheet_write_string(ws, 0, 1, "Filename (No Ext)", header);
    worksheet_write_string(ws, 0, 2, "Link / Embed Code", header);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Row 0 holds the headings, so item i lands in row i + 1.
      const auto row = static_cast<lxw_row_t>(i + 1);
      worksheet_write_string(ws, row, 0, items[i].file_name.c_str(), plain);
      worksheet_write_string(ws, row, 1, naive_stem(items[i].file_name).c_str(), plain);
      worksheet_write_string(ws, row, 2, items[i].url.c_str(), plain);
    }
  } else {
    // Matches the 9 that main passes to export_xlsx, so both writers lay out the same blocks.
    const std::size_t block = 9;
    for (std::size_t first = 0, b = 0; first < items.size(); first += block, ++b) {
      const std::size_t count = std::min(block, items.size() - first);
      // Each block takes five rows, four written and one left blank. Twenty items make blocks of
      // 9, 9 and 2, starting at rows 0, 5 and 10.
      const auto t = static_cast<lxw_row_t>(5 * b);
      worksheet_write_string(ws, t, 0, "", plain);
      for (std::size_t k = 1; k <= count; ++k) {
        worksheet_write_string(ws, t, static_cast<lxw_col_t>(k), ("Image " + std::to_string(k)).c_str(), header);
      }
      worksheet_write_string(ws, t + 1, 0, "Original Filename", header);
      for (std::size_t k = 1; k <= count; ++k) {
        // Column 0 holds the row's title, so k counts from 1 and the item index takes it back off:
        // in the second block, first = 9 and k = 1 give items[9].
        worksheet_write_string(ws, t + 1, static_cast<lxw_col_t>(k), items[first + k - 1].file_name.c_str(), highlight);
      }
      worksheet_write_string(ws, t + 2, 0, "Filename (No Ext)", header);
      for (std::size_t k = 1; k <= count; ++k) {
        worksheet_write_string(ws, t + 2, static_cast<lxw_col_t>(k), naive_stem(items[first + k - 1].file_name).c_str(),
                               highlight);
      }
      worksheet_write_string(ws, t + 3, 0, "Link / Embed Code", bold);
      for (std::size_t k = 1; k <= count; ++k) {
        worksheet_write_string(ws, t + 3, static_cast<lxw_col_t>(k), items[first + k - 1].url.c_str(), plain);
      }
    }
  }
  // Closing assembles the file, so it belongs to the timed work. It also frees the workbook with
  // its worksheet and formats, none of which may be used afterwards.
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ours|minimal vertical|horizontal N PATH\n", argv[0]);
    return 2;
  }
  const bool ours = std::strcmp(argv[1], "ours") == 0;
  const bool horizontal = std::strcmp(argv[2], "horizontal") == 0;
  const auto items = make_items(std::strtoull(argv[3], nullptr, 10));
  const char* path = argv[4];

  // The items are built before this reading and before the clock starts, so their memory is part
  // of the baseline and their making is not timed.
  const long rss_before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  int rc = 0;
  if (ours) {
    const auto err =
        corvane::error_of(ex::export_xlsx(path, horizontal ? "horizontal" : "vertical", 9, items, std::nullopt, false));
    if (err) {
      std::fprintf(stderr, "export failed: %s\n", err->c_str());
      rc = 1;
    }
  } else {
    rc = minimal(horizontal, items, path);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"seconds\": %.6f, \"rss_before_kib\": %ld, \"peak_rss_kib\": %ld}\n", seconds, rss_before,
              peak_rss_kib());
  // The JSON line is printed after a failed export too; only the exit status and standard error
  // tell the two apart.
  return rc;
}
