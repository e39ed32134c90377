#pragma once

// A command sink that keeps one line per record: its class, command type and fields.

#include <sstream>
#include <string>
#include <vector>

#include "session/api_command_info.hpp"

namespace orvane::test {

class RecordingSink final : public ApiCommandInfoSink {
 public:
  void consume(const ApiCommandInfo& info) override { records.push_back(describe(info)); }

  static std::string describe(const ApiCommandInfo& info) {
    std::ostringstream text;
    if (const auto* basic = dynamic_cast<const BasicApiCommandInfo*>(&info)) {
      struct Describe {
        std::ostringstream& out;
        void operator()(const BasicApiCommandInfo::Plain& p) const { out << "basic " << p.type; }
        void operator()(const BasicApiCommandInfo::Number& n) const { out << "number " << n.type << " " << n.value; }
        void operator()(const BasicApiCommandInfo::Timed& t) const {
          out << "timed " << t.type << " " << t.value << " " << t.integer;
        }
        void operator()(const BasicApiCommandInfo::Text& t) const { out << "basic " << t.type << " " << t.text; }
      };
      std::visit(Describe{text}, basic->payload());
    } else if (const auto* v = dynamic_cast<const GenericApiCommandInfo<double>*>(&info)) {
      text << "double " << v->type << " " << v->path << " " << v->value;
    } else if (const auto* v = dynamic_cast<const GenericApiCommandInfo<long long>*>(&info)) {
      text << "long " << v->type << " " << v->path << " " << v->value;
    } else if (const auto* v = dynamic_cast<const GenericApiCommandInfo<unsigned int>*>(&info)) {
      text << "unsigned " << v->type << " " << v->path << " " << v->value;
    } else if (const auto* v = dynamic_cast<const GenericApiCommandInfo<std::string>*>(&info)) {
      text << "string " << v->type << " " << v->path << " " << v->value;
    } else if (const auto* v = dynamic_cast<const GenericApiCommandInfo<std::complex<double>>*>(&info)) {
      text << "complex " << v->type << " " << v->path << " " << v->value;
    } else if (const auto* v = dynamic_cast<const GenericApiCommandInfo<VectorParams>*>(&info)) {
      text << "vector " << v->type << " " << v->path << " " << v->value.elementType << "x" << v->value.count;
    } else if (const auto* v = dynamic_cast<const NodeValListItem<double>*>(&info)) {
      text << "item double " << v->type << " " << v->path << " " << v->value;
    } else if (const auto* v = dynamic_cast<const NodeValListItem<long long>*>(&info)) {
      text << "item long " << v->type << " " << v->path << " " << v->value;
    } else if (const auto* v = dynamic_cast<const NodeValListItem<std::complex<double>>*>(&info)) {
      text << "item complex " << v->type << " " << v->path << " " << v->value;
    } else if (const auto* v = dynamic_cast<const NodeValListItem<VectorParams>*>(&info)) {
      text << "item vector " << v->type << " " << v->path << " " << v->value.elementType << "x" << v->value.count;
    } else if (const auto* v = dynamic_cast<const BeginTransactionInfo*>(&info)) {
      text << "begin " << v->type;
    } else if (const auto* v = dynamic_cast<const ConnectServerInfo*>(&info)) {
      text << "server " << v->host << ":" << v->port << " level " << v->apiLevel;
    } else {
      text << "unknown record";
    }
    return text.str();
  }

  std::vector<std::string> records;
};

}  // namespace orvane::test
