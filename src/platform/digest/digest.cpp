/*
 * Hashes bytes through OpenSSL and turns raw bytes into hexadecimal text or a number. Md5 and
 * Sha256 each fetch their algorithm on first use and pass it to one shared routine, which runs
 * init, update and final on the calling thread's context.
 */
#include "platform/digest/digest.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/error/error.h"

namespace zt::digest {
namespace {

std::string digest(const EVP_MD* md, const char* name, std::string_view data) {
  // One context a thread, set up again for each digest: cheaper than making one each time.
  using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  thread_local const MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Init discards whatever the previous digest left in the context, even one that stopped halfway.
  // A failed fetch arrives here as a null md and ends in Panic.
  if (!md || !ctx || !EVP_DigestInit_ex2(ctx.get(), md, nullptr) ||
      !EVP_DigestUpdate(ctx.get(), data.data(), data.size()) ||
      !EVP_DigestFinal_ex(ctx.get(), out, &n)) {
    Panic(std::string(name) + " is not available");
  }
  return std::string(reinterpret_cast<const char*>(out), n);
}

}  // namespace

std::string Md5(std::string_view data) {
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return digest(md, "MD5", data);
}

std::string Sha256(std::string_view data) {
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return digest(md, "SHA-256", data);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would otherwise give a negative index. 0xAF becomes
    // "af".
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  // The bytes 00 00 01 02 give 258.
  for (std::size_t i = at; i < at + 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

}  // namespace zt::digest
