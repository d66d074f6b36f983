#include "app/failure_reports.h"

#include <cxxabi.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "rtl/exception.h"

namespace quorvane {
namespace {

std::string Demangled(const char* mangled) {
  if (mangled == nullptr) return "Exception";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

FailureFacts FactsOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message(), e.Address()};
  } catch (const std::exception& e) {
    return {Demangled(typeid(e).name()), e.what(), nullptr};
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {type != nullptr ? Demangled(type->name()) : "Exception", "", nullptr};
  }
}

std::string LastChanceReportText(const std::string& class_name, const std::string& module,
                                 uintptr_t offset, const std::string& message) {
  char address[2 * sizeof(uintptr_t) + 1];
  std::snprintf(address, sizeof address, "%08" PRIXPTR, offset);
  std::string stop = !message.empty() && message.back() != '.' ? "." : "";
  return "Exception " + class_name + " in module " + module + " at " + address + ".\r\n" + message +
         stop + "\r\n";
}

std::string RuntimeErrorText(int code, uintptr_t address) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %3d at %08" PRIXPTR, code, address);
  return text;
}

}  // namespace quorvane
