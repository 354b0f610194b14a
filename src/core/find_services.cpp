// The attribute test of a search: the values come from a session opened on
// the resource through the core's own API, so this file stays apart from the
// matcher, which needs nothing but the expression.
#include <cstring>

#include "find_expression.h"
#include "objects.h"
#include "services.h"

namespace core {
namespace {

// The type codes the plug-in's attribute callback reports.
enum AttrTypeCode : ViUInt16 {
  kAttrTypeU8 = 2,
  kAttrTypeI16 = 3,
  kAttrTypeU16 = 4,
  kAttrTypeU32 = 6,
  kAttrTypeString = 11,
};

constexpr std::size_t kAttrBufferSize = 256;

template <typename T>
AttrValue Integer(const unsigned char* buffer) {
  T value{};
  std::memcpy(&value, buffer, sizeof value);
  return static_cast<std::int64_t>(value);
}

ViStatus Decode(ViUInt16 typeCode, const unsigned char* buffer, AttrValue* out) {
  switch (typeCode) {
    case kAttrTypeU8:
      *out = Integer<ViUInt8>(buffer);
      return VI_SUCCESS;
    case kAttrTypeI16:
      *out = Integer<ViInt16>(buffer);
      return VI_SUCCESS;
    case kAttrTypeU16:
      *out = Integer<ViUInt16>(buffer);
      return VI_SUCCESS;
    case kAttrTypeU32:
      *out = Integer<ViUInt32>(buffer);
      return VI_SUCCESS;
    case kAttrTypeString:
      *out = std::string(reinterpret_cast<const char*>(buffer),
                         strnlen(reinterpret_cast<const char*>(buffer), kAttrBufferSize));
      return VI_SUCCESS;
    default:
      return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus ReadAttribute(ViSession vi, VcoreAttrCallback callback, const std::string& attrName,
                       AttrValue* out) {
  CoreSessionRecord* record = FindSessionRecord(vi);
  ViUInt16 found = 0;
  ViUInt16 typeCode = 0;
  ViUInt32 attrId = 0;
  if (callback == nullptr || record == nullptr ||
      callback(record, attrName.c_str(), &found, &typeCode, &attrId, nullptr) != VI_SUCCESS ||
      found == 0) {
    return VI_ERROR_NSUP_ATTR;
  }
  // One byte more than the attribute may fill keeps a string terminated.
  alignas(8) unsigned char buffer[kAttrBufferSize + 1] = {};
  ViStatus status = viGetAttribute(vi, attrId, buffer);
  return status < VI_SUCCESS ? status : Decode(typeCode, buffer, out);
}

}  // namespace

ViStatus FindMatchAttrs(CoreSessionRecord* search, const char* expression, const char* name,
                        VcoreAttrCallback callback, void* /*zero*/) {
  FindExpression compiled;
  if (expression == nullptr || FindExpression::Compile(expression, &compiled) != VI_SUCCESS) {
    return VI_ERROR_INV_EXPR;
  }
  if (!compiled.HasAttributePart()) return VI_SUCCESS;
  ViSession vi = VI_NULL;
  if (search == nullptr || name == nullptr ||
      viOpen(search->handle, name, VI_NULL, 0, &vi) < VI_SUCCESS) {
    return VI_ERROR_RSRC_NFOUND;
  }
  bool holds = compiled.MatchesAttributes([&](const std::string& attrName, AttrValue* out) {
    return ReadAttribute(vi, callback, attrName, out);
  });
  viClose(vi);
  return holds ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}

}  // namespace core
