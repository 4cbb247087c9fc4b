// export_xlsx: the results as a workbook, checked before it replaces the file.
#include "calls/commands/export_xlsx.h"

#include "calls/command.h"

namespace corvane::calls {

bool decode_export_xlsx_args(ArgsDecoder& d, ExportXlsxArgs& a) {
  return d.text("path", a.path) && d.text("mode", a.mode) && d.unsigned_integer("perRow", a.per_row) &&
         d.export_items("items", a.items) && d.optional_labels("labels", a.labels) &&
         d.optional_boolean("isRtl", a.is_rtl);
}

template <>
Result<CallArgs> decode_command<CallId::export_xlsx>(const CallEntry& entry, ArgsText args_json) {
  // The items become export rows as they are read: a million of them never stand in the tree.
  StreamedItems streamed("items");
  return decode_args(entry, std::move(args_json), decode_export_xlsx_args, &streamed);
}

template <>
void run_command<CallId::export_xlsx>(CallArgs& args, const CommandEnv&, const ReplyPtr& reply) {
  const auto& a = args_as<ExportXlsxArgs>(args);
  answer_null_or_error(*reply, exporting::export_xlsx(a.path, a.mode, a.per_row, a.items, a.labels, a.is_rtl));
}

}  // namespace corvane::calls
