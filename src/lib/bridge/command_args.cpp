/*
 * Each function names its command to an ArgsDecoder, reads the arguments into a fresh struct and
 * returns either that struct or the decoder's error text. The getters are chained with &&, so
 * reading stops at the first bad argument and the order of the chain decides which error is
 * reported.
 */
#include "bridge/command_args.h"

#include "bridge/args_decoder.h"

namespace corvane::bridge {

Decoded<ExpandArgs> decode_expand_args(const JsonNode& args) {
  ArgsDecoder d("expand_image_paths", args);
  ExpandArgs out;
  if (!d.text_array("paths", out.paths)) return d.error();
  return out;
}

Decoded<upload::UploadArgs> decode_upload_args(const JsonNode& args) {
  ArgsDecoder d("upload_image", args);
  upload::UploadArgs out;
  // Only the first three are required; album and guest flag may be left out.
  if (!(d.text("filePath", out.file_path) && d.text("apiUrl", out.api_url) && d.text("apiKey", out.api_key) &&
        d.optional_text("albumId", out.album_id) && d.optional_boolean("isGuest", out.is_guest)))
    return d.error();
  return out;
}

Decoded<ExportTxtArgs> decode_export_txt_args(const JsonNode& args) {
  ArgsDecoder d("export_txt", args);
  ExportTxtArgs out;
  if (!(d.text("path", out.path) && d.text("content", out.content))) return d.error();
  return out;
}

Decoded<ExportXlsxArgs> decode_export_xlsx_args(const JsonNode& args) {
  ArgsDecoder d("export_xlsx", args);
  ExportXlsxArgs out;
  if (!(d.text("path", out.path) && d.text("mode", out.mode) && d.unsigned_integer("perRow", out.per_row) &&
        d.export_items("items", out.items) && d.optional_labels("labels", out.labels) &&
        d.optional_boolean("isRtl", out.is_rtl)))
    return d.error();
  return out;
}

}  // namespace corvane::bridge
