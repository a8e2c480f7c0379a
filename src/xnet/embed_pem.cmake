# Writes the root certificate bundle IN into the C++ source OUT as one string constant.
file(READ "${IN}" pem)
string(FIND "${pem}" ")zt_pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the string delimiter")
endif()
file(WRITE "${OUT}" "// Generated from ${IN} at build time.\n#include \"xnet/root_certs.h\"\n\nnamespace zt::xnet {\n\nstd::string_view BuiltinRootsPem() {\n  static constexpr char kPem[] = R\"zt_pem(${pem})zt_pem\";\n  return {kPem, sizeof kPem - 1};\n}\n\n}  // namespace zt::xnet\n")
