/*
 * Marks end of stream by error kind and loops over short reads until a buffer is full.
 */
#include "platform/net/conn.h"

namespace zt::net {

Error EOFError() { return Error("EOF", ErrorKind::kEOF); }

bool IsEOF(const Error& err) { return err.kind() == ErrorKind::kEOF; }

IoResult ReadFull(Conn& c, char* buf, std::size_t len) {
  IoResult total;
  while (total.n < len) {
    IoResult r = c.Read(buf + total.n, len - total.n);
    total.n += r.n;
    if (r.err) {
      total.err = r.err;
      total.timeout = r.timeout;
      // After some bytes, the cut-off must no longer pass IsEOF.
      if (IsEOF(r.err) && total.n > 0) total.err = Error("unexpected EOF");
      return total;
    }
  }
  return total;
}

}  // namespace zt::net
