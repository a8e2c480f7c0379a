/*
 * Calls openssl three times: for a self-signed CA, for a server key with its signing request, and
 * for the certificate that the CA issues on that request, which needs the files of the first two.
 * They all live in the temporary directory, so the paths handed out are good only as long as the
 * TestCa object.
 */
#include "testing/peers/test_ca.h"

#include <fstream>
#include <sstream>

#include "platform/error/error.h"

namespace zt::peers {

TestCa::TestCa() {
  std::string log = dir_.File("openssl.log");
  auto run = [&](std::vector<std::string> argv) {
    if (!RunCommand(argv, log)) Panic("openssl failed; see " + log);
  };
  {
    // The block closes the stream, and so flushes the file, before openssl reads it in the last
    // call.
    std::ofstream ext(dir_.File("server.ext"));
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
        << "basicConstraints=CA:FALSE\n"
        << "keyUsage=digitalSignature,keyEncipherment\n"
        << "extendedKeyUsage=serverAuth\n";
  }
  run({"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-days",
       "2",
       "-subj",
       "/CN=zt test CA",
       "-keyout",
       dir_.File("ca.key"),
       "-out",
       CaFile(),
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"});
  // With -nodes the key is written without a passphrase, so nothing has to prompt for one.
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-subj", "/CN=localhost", "-keyout", KeyFile(), "-out", dir_.File("server.csr")});
  run({"openssl", "x509", "-req", "-in", dir_.File("server.csr"), "-CA", CaFile(), "-CAkey",
       dir_.File("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", dir_.File("server.ext"),
       "-out", CertFile()});
}

std::string TestCa::CaPem() const {
  std::ifstream in(CaFile());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zt::peers
