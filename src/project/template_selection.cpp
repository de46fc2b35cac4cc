#include "project/template_selection.hpp"

namespace velm::project {

TemplateSelection selectTemplate(std::string_view templateOption, std::string_view versionOption) {
  const std::size_t at = templateOption.rfind('@');
  if (at == std::string_view::npos) {
    return {std::string(templateOption), std::string(versionOption)};
  }
  return {std::string(templateOption.substr(0, at)), std::string(templateOption.substr(at + 1))};
}

}  // namespace velm::project
