// A streaming reader, over expat, that proves an XML part well-formed (XML 1.0, without
// document type declarations, which the workbook never holds) and reports its elements
// and texts to a handler, fed in pieces of any size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.h"

namespace corvane::exporting::detail {

struct XmlAttribute {
  std::string name;
  std::string value;  // with references resolved
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // Each fails with the description of a fault, which ends the reading.
  virtual Status start(std::string_view name, const std::vector<XmlAttribute>& attributes) = 0;
  virtual Status end(std::string_view name) = 0;
  // Character data with references resolved, possibly in several pieces.
  virtual Status text(std::string_view data) = 0;
};

class XmlReader {
 public:
  // `handler` may be null: the part is only checked.
  explicit XmlReader(XmlHandler* handler);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Done while the input is well-formed so far, else what is wrong.
  Status feed(std::string_view data);
  // At the end of the input: done when it was one complete document.
  Status finish();

  struct Parser;

 private:
  Status parse(std::string_view data, bool at_end);

  std::unique_ptr<Parser> parser_;
};

}  // namespace corvane::exporting::detail
