// A streaming reader, over expat, that proves an XML part well-formed (XML 1.0, without
// document type declarations, which the workbook never holds) and reports its elements
// and texts to a handler, fed in pieces of any size.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::exporting::detail {

struct XmlAttribute {
  std::string name;
  std::string value;  // with references resolved
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // Each returns the description of a fault, which ends the reading, or nothing.
  virtual std::optional<std::string> start(std::string_view name, const std::vector<XmlAttribute>& attributes) = 0;
  virtual std::optional<std::string> end(std::string_view name) = 0;
  // Character data with references resolved, possibly in several pieces.
  virtual std::optional<std::string> text(std::string_view data) = 0;
};

class XmlReader {
 public:
  // `handler` may be null: the part is only checked.
  explicit XmlReader(XmlHandler* handler);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Nothing while the input is well-formed so far, else what is wrong.
  std::optional<std::string> feed(std::string_view data);
  // At the end of the input: nothing when it was one complete document.
  std::optional<std::string> finish();

  struct Parser;

 private:
  std::optional<std::string> parse(std::string_view data, bool at_end);

  std::unique_ptr<Parser> parser_;
};

}  // namespace corvane::exporting::detail
