#include "exporting/export_xlsx.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "exporting/cell_digest.h"
#include "exporting/cell_escape.h"
#include "exporting/cell_text.h"
#include "exporting/file_stem.h"
#include "exporting/package_check.h"
#include "exporting/replace_file.h"
#include "exporting/scratch_folder.h"
#include "os/error_text.h"

namespace corvane::exporting {

namespace {

const char kSavePrefix[] = "Failed to save Excel: ";

const char kStringTooLong[] = "String exceeds Excel's limit of 32,767 characters.";
const char kOutOfRange[] = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";

Failure saving_failed(const Error& error) { return fail(error.kind, kSavePrefix + error.text); }

constexpr std::uint64_t kRowLimit = LXW_ROW_MAX;
constexpr std::uint64_t kColumnLimit = LXW_COL_MAX;
constexpr std::size_t kMaxTextChars = 32767;  // the writer counts Unicode characters against this
constexpr std::uint64_t kMaxBlock = 20;
constexpr std::uint64_t kBlockStride = 5;  // four rows of a block and one empty row
constexpr std::size_t kMaxColumns = kMaxBlock + 1;

enum class Style { header, highlight, bold, plain };

bool is_bold(Style s) { return s == Style::header || s == Style::bold; }

XlsxLabels default_labels() { return {"Original Filename", "Filename (No Ext)", "Link / Embed Code", "Image "}; }

// Calls `cell(row, col, text, style)` for every cell of the layout in the order the
// writer must receive them (row by row); stops early when `cell` returns false.
template <typename CellFn>
void for_each_cell(bool horizontal, std::uint64_t per_row, const std::vector<ExportItem>& items,
                   const XlsxLabels& labels, CellFn&& cell) {
  if (!horizontal) {
    if (!cell(0, 0, labels.file_name, Style::header) || !cell(0, 1, labels.file_stem, Style::header) ||
        !cell(0, 2, labels.result, Style::header)) {
      return;
    }
    for (std::uint64_t i = 0; i < items.size(); ++i) {
      const ExportItem& item = items[i];
      const std::uint64_t row = i + 1;
      if (!cell(row, 0, item.file_name, Style::plain) || !cell(row, 1, file_stem(item.file_name), Style::plain) ||
          !cell(row, 2, item.url, Style::plain)) {
        return;
      }
    }
    return;
  }

  const std::uint64_t block = per_row == 0 ? 1 : std::min(per_row, kMaxBlock);
  std::string caption;
  for (std::uint64_t first = 0, b = 0; first < items.size(); first += block, ++b) {
    const std::uint64_t count = std::min<std::uint64_t>(block, items.size() - first);
    const std::uint64_t top = kBlockStride * b;
    if (!cell(top, 0, std::string_view(), Style::plain)) return;
    for (std::uint64_t k = 1; k <= count; ++k) {
      caption.assign(labels.image_prefix).append(std::to_string(k));
      if (!cell(top, k, caption, Style::header)) return;
    }
    if (!cell(top + 1, 0, labels.file_name, Style::header)) return;
    for (std::uint64_t k = 1; k <= count; ++k) {
      if (!cell(top + 1, k, items[first + k - 1].file_name, Style::highlight)) return;
    }
    if (!cell(top + 2, 0, labels.file_stem, Style::header)) return;
    for (std::uint64_t k = 1; k <= count; ++k) {
      if (!cell(top + 2, k, file_stem(items[first + k - 1].file_name), Style::highlight)) return;
    }
    if (!cell(top + 3, 0, labels.result, Style::bold)) return;
    for (std::uint64_t k = 1; k <= count; ++k) {
      if (!cell(top + 3, k, items[first + k - 1].url, Style::plain)) return;
    }
  }
}

struct Plan {
  std::optional<std::string> refusal;
  std::array<std::uint32_t, kMaxColumns> pixels{};
};

// Finds what the writer would refuse, in the order it would meet it, and the widest
// text of every column, before a single byte is written.
Plan plan_cells(bool horizontal, std::uint64_t per_row, const std::vector<ExportItem>& items,
                const XlsxLabels& labels) {
  Plan plan;
  for_each_cell(horizontal, per_row, items, labels,
                [&](std::uint64_t row, std::uint64_t col, std::string_view text, Style style) {
                  if (row >= kRowLimit || col >= kColumnLimit) {
                    plan.refusal = kOutOfRange;
                    return false;
                  }
                  const detail::TextMeasure m = detail::measure_text(text, is_bold(style));
                  if (m.chars > kMaxTextChars) {
                    plan.refusal = kStringTooLong;
                    return false;
                  }
                  plan.pixels[col] = std::max(plan.pixels[col], m.pixels);
                  return true;
                });
  return plan;
}

struct WorkbookFree {
  void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

// The writer closes a sheet's row scratch file only while closing the workbook; a
// workbook given up before that would keep it open.
struct RowScratch {
  lxw_worksheet* sheet;
  ~RowScratch() {
    if (sheet && sheet->optimize_tmpfile) {
      std::fclose(sheet->optimize_tmpfile);
      sheet->optimize_tmpfile = nullptr;
    }
  }
};

// The writer's own wording, unless the system said why.
std::string describe_writer_error(lxw_error err, int sys_errno) {
  switch (err) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      if (sys_errno != 0) return os::describe_error(sys_errno);
      break;
    default:
      break;
  }
  return lxw_strerror(err);
}

}  // namespace

Status export_xlsx(const std::string& path, const std::string& mode, std::uint64_t per_row,
                   const std::vector<ExportItem>& items, const std::optional<XlsxLabels>& labels,
                   std::optional<bool> is_rtl) {
  const XlsxLabels captions = labels ? *labels : default_labels();
  const bool horizontal = mode == "horizontal";

  Plan plan = plan_cells(horizontal, per_row, items, captions);
  if (plan.refusal) return fail(ErrorKind::bad_arguments, *plan.refusal);

  auto begun = detail::FileReplacement::begin(path);
  if (!begun) return saving_failed(begun.error());
  auto& file = *begun;

  // Rows go straight to a scratch file as they are written, so memory stays flat.
  // Scratch files go beside the target, on the disk that must hold the result anyway,
  // unless that folder admits no new files; always in a folder of their own, so that
  // what the writer leaves open after a failure can be closed.
  std::string scratch_parent = file.folder();
  if (file.in_place()) {
    std::error_code ec;
    scratch_parent = std::filesystem::temp_directory_path(ec).string();
    if (ec) scratch_parent = "/tmp";
  }
  auto made = detail::ScratchFolder::create(scratch_parent);
  if (!made) return saving_failed(made.error());
  const auto& scratch = *made;
  std::string scratch_path = scratch.path();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = scratch_path.data();

  errno = 0;
  WorkbookPtr wb(workbook_new_opt(file.write_path().c_str(), &options));
  if (!wb) return fail(ErrorKind::local_file, kSavePrefix + describe_writer_error(LXW_ERROR_MEMORY_MALLOC_FAILED, 0));
  lxw_worksheet* sheet = workbook_add_worksheet(wb.get(), nullptr);
  if (!sheet) {
    const int sys = errno;
    return fail(
        ErrorKind::local_file,
        kSavePrefix + (sys != 0 ? os::describe_error(sys) : std::string(lxw_strerror(LXW_ERROR_CREATING_TMPFILE))));
  }
  RowScratch rows_guard{sheet};
  if (is_rtl.value_or(false)) worksheet_right_to_left(sheet);

  std::array<lxw_format*, 4> formats{};
  for (Style s : {Style::header, Style::highlight, Style::bold, Style::plain}) {
    lxw_format* f = workbook_add_format(wb.get());
    if (!f) return fail(ErrorKind::local_file, kSavePrefix + std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
    if (is_bold(s)) format_set_bold(f);
    if (s == Style::header || s == Style::highlight) format_set_bg_color(f, 0xFFFF00);
    format_set_border(f, LXW_BORDER_THIN);
    formats[static_cast<std::size_t>(s)] = f;
  }

  // Widths first: in constant-memory mode the columns precede the rows in the sheet.
  for (std::size_t col = 0; col < kMaxColumns; ++col) {
    if (plan.pixels[col] == 0) continue;
    const auto c = static_cast<lxw_col_t>(col);
    worksheet_set_column(sheet, c, c, detail::column_width_for(plan.pixels[col]), nullptr);
  }

  std::optional<std::string> failure;
  detail::CellDigest written;
  std::string text;  // the writer wants NUL-terminated texts; escaping makes them so
  for_each_cell(horizontal, per_row, items, captions,
                [&](std::uint64_t row, std::uint64_t col, std::string_view view, Style style) {
                  text = detail::escape_cell_text(view);
                  const lxw_error err =
                      worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                             text.c_str(), formats[static_cast<std::size_t>(style)]);
                  if (err == LXW_NO_ERROR) {
                    written.add(row, col, view);
                    return true;
                  }
                  if (err == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
                    failure = kStringTooLong;
                  } else if (err == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) {
                    failure = kOutOfRange;
                  } else {
                    failure = kSavePrefix + std::string(lxw_strerror(err));
                  }
                  return false;
                });
  if (failure) return fail(ErrorKind::local_file, *failure);

  // The writer ignores failed writes to its row scratch file; ask the stream itself.
  if (FILE* rows = sheet->optimize_tmpfile) {
    errno = 0;
    if (std::fflush(rows) != 0 || std::ferror(rows))
      return fail(ErrorKind::local_file, kSavePrefix + os::describe_error(errno ? errno : EIO));
  }

  errno = 0;
  rows_guard.sheet = nullptr;  // closing the workbook closes the row scratch file
  const lxw_error closed = workbook_close(wb.release());
  if (closed != LXW_NO_ERROR) return fail(ErrorKind::local_file, kSavePrefix + describe_writer_error(closed, errno));
  if (!file.in_place()) {
    if (auto checked = detail::check_package(file.fd(), &written); !checked) return saving_failed(checked.error());
  }
  if (auto committed = file.commit(); !committed) return saving_failed(committed.error());
  return done();
}

}  // namespace corvane::exporting
