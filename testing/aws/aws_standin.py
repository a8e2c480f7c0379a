#!/usr/bin/python3
"""Local stand-in for the AWS endpoints the agent talks to.

One HTTP/1.1 server on 127.0.0.1 (ephemeral port unless --port is given) serves:
  - the DocumentDB management API (query protocol, signed as "rds"): DescribeDBClusters,
    DescribeDBInstances, ListTagsForResource, with XML replies shaped like AWS's;
  - Systems Manager GetParametersByPath (JSON 1.1, signed as "ssm");
  - STS AssumeRoleWithWebIdentity (query protocol, unsigned) and AssumeRole (signed as "sts");
  - the container credentials endpoint (GET /creds/..., Authorization token checked);
  - the EC2 instance metadata service, IMDSv2 only (PUT /latest/api/token, GET /latest/...).

Every signed request is checked with botocore's SigV4 signer against the secret of its access key
(the configured long-term keys and every temporary key handed out here); a bad, missing or expired
signature is refused the way AWS refuses it.

Control: the first line on stdout is "listening on <port>". Then each line on stdin is one JSON
command, answered by one JSON line on stdout; end of input stops the server. Commands ("op"):
  state        replace parts of the data: "clusters" (list of DBCluster objects; field names as
               in the API, lists of members as JSON lists), "instances" (DBInstance objects with a
               "DBClusterIdentifier"), "tags" (ARN -> list of {"Key", "Value"}), "parameters"
               (list of {"Name", "Value", "Type"}), "page_size", "region", "role",
               "web_identity_token", "container_token", "credential_seconds" (lifetime of the
               temporary keys handed out)
  keys         accept these keys: {"keys": {"AKID": "secret", ...}}, with "tokens": {"AKID": "token"}
               for keys that need a session token
  fail         make the next "times" calls of "action" fail with "status", "code", "message"
               (for "code" empty the body is not an AWS error document)
  delay        make the next "times" calls of "action" wait "seconds" before answering
  requests     return the log of requests so far (and with "clear": true, empty it); each entry
               holds the client's port ("port"): one port, one connection
  reset        back to the built-in data, with no keys, faults, logged requests or metadata
               tokens; temporary keys handed out later still get new names
Actions for fail/delay: the query or JSON action name, "container", "imds-token", "imds".
A --state FILE option loads a "state" and "keys" command object at start, for demos.
"""

import argparse
import copy
import datetime
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

LOCK = threading.Lock()
DEFAULT_STATE = {
    "clusters": [],
    "instances": [],
    "tags": {},
    "parameters": [],
    "page_size": 10,
    "region": "us-east-1",
    "role": "zt-test-role",
    "web_identity_token": "web-identity-token",
    "container_token": "container-token",
    "credential_seconds": 3600,
}
STATE = copy.deepcopy(DEFAULT_STATE)
KEYS = {}  # access key id -> {"secret", "token" (or None), "expires" (epoch or None)}
FAULTS = []  # {"action", "times", "status", "code", "message"} or {"action", "times", "seconds"}
LOG = []
IMDS_TOKENS = {}  # token -> expiry (epoch)
ISSUED = [0]

# List element names of the query protocol's XML: list field -> member element.
MEMBER_NAMES = {
    "DBClusterMembers": "DBClusterMember",
    "AvailabilityZones": "AvailabilityZone",
    "VpcSecurityGroups": "VpcSecurityGroupMembership",
    "DBClusterOptionGroupMemberships": "DBClusterOptionGroup",
    "ReadReplicaIdentifiers": "ReadReplicaIdentifier",
    "AssociatedRoles": "DBClusterRole",
    "EnabledCloudwatchLogsExports": "member",
    "DBInstances": "DBInstance",
    "DBClusters": "DBCluster",
    "TagList": "Tag",
    "StatusInfos": "DBInstanceStatusInfo",
}

RDS_NS = "http://rds.amazonaws.com/doc/2014-10-31/"
STS_NS = "https://sts.amazonaws.com/doc/2011-06-15/"


def iso(epoch):
    """RFC 3339 in UTC; with milliseconds when the time has a fraction of a second."""
    t = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    if epoch == int(epoch):
        return t.strftime("%Y-%m-%dT%H:%M:%SZ")
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def to_xml(name, value):
    if isinstance(value, dict):
        return "<%s>%s</%s>" % (name, "".join(to_xml(k, v) for k, v in value.items()), name)
    if isinstance(value, list):
        member = MEMBER_NAMES.get(name, name[:-1] if name.endswith("s") else "member")
        return "<%s>%s</%s>" % (name, "".join(to_xml(member, v) for v in value), name)
    if isinstance(value, bool):
        value = "true" if value else "false"
    return "<%s>%s</%s>" % (name, escape(str(value)), name)


def request_id():
    return secrets.token_hex(4) + "-" + secrets.token_hex(2) + "-" + secrets.token_hex(6)


def issue_credentials():
    with LOCK:
        ISSUED[0] += 1
        n = ISSUED[0]
        expires = time.time() + float(STATE["credential_seconds"])
        key = "ASIASTANDIN%05d" % n
        KEYS[key] = {"secret": secrets.token_urlsafe(30), "token": "token-%d-" % n + secrets.token_urlsafe(40),
                     "expires": expires}
        return key, KEYS[key]


def take_fault(action):
    """The fault or delay scripted for the next call of this action, if any."""
    with LOCK:
        for f in FAULTS:
            if f["action"] == action and f["times"] > 0:
                f["times"] -= 1
                return dict(f)
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A reply goes out in two writes (head, then body); with Nagle's algorithm the body would wait
    # for the client's delayed ACK of the head, some 40 ms on a kept-alive connection.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # quiet: the log is kept in LOG
        pass

    # -- replies ---------------------------------------------------------------------------

    def reply(self, status, body, content_type, extra=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.entry["status"] = status
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        rid = request_id()
        self.send_header("x-amzn-RequestId", rid)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def xml_ok(self, action, inner, ns=RDS_NS):
        self.reply(200, '<?xml version="1.0" encoding="UTF-8"?>\n<%sResponse xmlns="%s"><%sResult>%s</%sResult>'
                   '<ResponseMetadata><RequestId>%s</RequestId></ResponseMetadata></%sResponse>'
                   % (action, ns, action, inner, action, request_id(), action), "text/xml")

    def xml_error(self, status, code, message, ns=RDS_NS):
        if not code:
            return self.reply(status, "<html><body>%d</body></html>" % status, "text/html")
        self.reply(status, '<ErrorResponse xmlns="%s"><Error><Type>Sender</Type><Code>%s</Code>'
                   '<Message>%s</Message></Error><RequestId>%s</RequestId></ErrorResponse>'
                   % (ns, code, escape(message), request_id()), "text/xml")

    def json_error(self, status, code, message):
        if not code:
            return self.reply(status, "<html><body>%d</body></html>" % status, "text/html")
        self.reply(status, json.dumps({"__type": code, "message": message}), "application/x-amz-json-1.1")

    def plain(self, status, text):
        self.reply(status, text, "text/plain")

    # -- signatures ------------------------------------------------------------------------

    def check_signature(self, body, json_protocol):
        """None when the request is signed correctly, else (status, code, message)."""
        bad_status = 400 if json_protocol else 403
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("AWS4-HMAC-SHA256 "):
            code = "MissingAuthenticationTokenException" if json_protocol else "MissingAuthenticationToken"
            return bad_status, code, "Request is missing Authentication Token"
        fields = dict(p.strip().split("=", 1) for p in auth[len("AWS4-HMAC-SHA256 "):].split(","))
        key_id, date, region, service, _ = fields["Credential"].split("/")
        self.entry["key"] = key_id
        self.entry["region"] = region
        self.entry["service"] = service
        with LOCK:
            known = KEYS.get(key_id)
        if known is None:
            code = "UnrecognizedClientException" if json_protocol else "InvalidClientTokenId"
            return bad_status, code, "The security token included in the request is invalid."
        if known["token"] is not None:
            if self.headers.get("X-Amz-Security-Token") != known["token"]:
                code = "UnrecognizedClientException" if json_protocol else "InvalidClientTokenId"
                return bad_status, code, "The security token included in the request is invalid."
            if time.time() >= known["expires"]:
                code = "ExpiredTokenException" if json_protocol else "ExpiredToken"
                return bad_status, code, "The security token included in the request is expired"
        signed = fields["SignedHeaders"].split(";")
        headers = {}
        for name in signed:
            values = self.headers.get_all(name) or []
            if not values:
                return bad_status, "IncompleteSignature", "Signed header %s is missing" % name
            headers[name] = ",".join(values)
        amz_date = self.headers.get("X-Amz-Date", "")
        try:
            when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
        except ValueError:
            return bad_status, "IncompleteSignature", "X-Amz-Date is missing or malformed"
        if abs((datetime.datetime.now(datetime.timezone.utc) - when).total_seconds()) > 900:
            return bad_status, "InvalidSignatureException" if json_protocol else "SignatureDoesNotMatch", \
                "Signature expired: %s is now earlier than the allowed time" % amz_date
        req = AWSRequest(method=self.command, url="http://%s%s" % (self.headers.get("Host"), self.path),
                         headers=headers, data=body)
        signer = SigV4Auth(Credentials(key_id, known["secret"], known["token"]), service, region)
        req.context["timestamp"] = amz_date
        canonical = signer.canonical_request(req)
        string_to_sign = signer.string_to_sign(req, canonical)
        if signer.signature(string_to_sign, req) != fields["Signature"] or date != amz_date[:8]:
            code = "InvalidSignatureException" if json_protocol else "SignatureDoesNotMatch"
            return bad_status, code, ("The request signature we calculated does not match the signature you "
                                      "provided. Check your AWS Secret Access Key and signing method. Consult "
                                      "the service documentation for details.")
        return None

    # -- dispatch --------------------------------------------------------------------------

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def start(self, action):
        """Records the request and applies a scripted fault or delay; True when it answered."""
        self.entry["action"] = action
        fault = take_fault(action)
        if fault and "seconds" in fault:
            time.sleep(float(fault["seconds"]))
            return False
        if fault:
            if action in ("container", "imds", "imds-token"):
                self.plain(fault["status"], fault.get("message", ""))
            elif action == "GetParametersByPath":
                self.json_error(fault["status"], fault.get("code", ""), fault.get("message", ""))
            else:
                self.xml_error(fault["status"], fault.get("code", ""), fault.get("message", ""),
                               STS_NS if action.startswith("AssumeRole") else RDS_NS)
            return True
        return False

    def handle_one(self):
        self.entry = {"method": self.command, "path": self.path, "time": time.time(),
                      "port": self.client_address[1]}
        with LOCK:
            LOG.append(self.entry)
        body = self.read_body()
        if self.path.startswith("/latest/"):
            return self.imds()
        if self.path.startswith("/creds"):
            return self.container()
        target = self.headers.get("X-Amz-Target", "")
        if self.command == "POST" and target:
            return self.ssm(target, body)
        if self.command == "POST":
            return self.query(body)
        self.plain(404, "not found")

    def do_GET(self):
        self.handle_one()

    def do_POST(self):
        self.handle_one()

    def do_PUT(self):
        self.handle_one()

    # -- query protocol: DocumentDB and STS ------------------------------------------------

    def query(self, body):
        form = dict(urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True))
        self.entry["form"] = form
        action = form.get("Action", "")
        if self.start(action):
            return
        if action == "AssumeRoleWithWebIdentity":
            if form.get("WebIdentityToken") != STATE["web_identity_token"]:
                return self.xml_error(400, "InvalidIdentityToken",
                                      "Couldn't retrieve verification key from your identity provider", STS_NS)
            return self.assume_role(action, form)
        problem = self.check_signature(body, json_protocol=False)
        if problem:
            return self.xml_error(*problem, STS_NS if action == "AssumeRole" else RDS_NS)
        if action == "AssumeRole":
            if self.entry.get("service") != "sts":
                return self.xml_error(403, "SignatureDoesNotMatch", "Credential should be scoped to correct service: 'sts'.",
                                      STS_NS)
            return self.assume_role(action, form)
        if self.entry.get("service") != "rds":
            return self.xml_error(403, "SignatureDoesNotMatch", "Credential should be scoped to correct service: 'rds'.")
        if form.get("Version") != "2014-10-31":
            return self.xml_error(400, "InvalidAction", "Could not find operation %s for version %s"
                                  % (action, form.get("Version")))
        with LOCK:
            clusters = list(STATE["clusters"])
            instances = list(STATE["instances"])
            tags = dict(STATE["tags"])
        if action == "DescribeDBClusters":
            ident = form.get("DBClusterIdentifier")
            found = [c for c in clusters if ident is None or ident in (c.get("DBClusterIdentifier"), c.get("DBClusterArn"))]
            if ident is not None and not found:
                return self.xml_error(404, "DBClusterNotFoundFault", "DBCluster %s not found." % ident)
            return self.xml_ok(action, to_xml("DBClusters", found))
        if action == "DescribeDBInstances":
            wanted = None
            if form.get("Filters.Filter.1.Name") == "db-cluster-id":
                wanted = [v for k, v in sorted(form.items()) if k.startswith("Filters.Filter.1.Values.FilterValue.")]
            elif "Filters.Filter.1.Name" in form:
                return self.xml_error(400, "InvalidParameterValue", "Unrecognized filter name: %s"
                                      % form["Filters.Filter.1.Name"])
            found = [dict((k, v) for k, v in i.items() if k != "DBClusterIdentifier") for i in instances
                     if wanted is None or i.get("DBClusterIdentifier") in wanted]
            return self.xml_ok(action, to_xml("DBInstances", found[:100]))
        if action == "ListTagsForResource":
            name = form.get("ResourceName", "")
            if name not in tags:
                return self.xml_error(404, "DBClusterNotFoundFault", "DBCluster %s not found." % name)
            return self.xml_ok(action, to_xml("TagList", tags[name]))
        self.xml_error(400, "InvalidAction", "Could not find operation %s for version 2014-10-31" % action)

    def assume_role(self, action, form):
        """Hands out temporary keys for a role; the caller checked the token or the signature."""
        if form.get("Version") != "2011-06-15":
            return self.xml_error(400, "InvalidAction", "Could not find operation %s for version %s"
                                  % (action, form.get("Version")), STS_NS)
        if not form.get("RoleArn", "").startswith("arn:") or not form.get("RoleSessionName"):
            return self.xml_error(400, "ValidationError", "RoleArn and RoleSessionName are required", STS_NS)
        key, c = issue_credentials()
        self.entry["issued"] = key
        inner = ("<Credentials><AccessKeyId>%s</AccessKeyId><SecretAccessKey>%s</SecretAccessKey>"
                 "<SessionToken>%s</SessionToken><Expiration>%s</Expiration></Credentials>"
                 "<AssumedRoleUser><Arn>%s/%s</Arn></AssumedRoleUser>"
                 % (key, c["secret"], c["token"], iso(c["expires"]), form["RoleArn"], form["RoleSessionName"]))
        self.xml_ok(action, inner, STS_NS)

    # -- JSON 1.1: Systems Manager ---------------------------------------------------------

    def ssm(self, target, body):
        action = target.split(".", 1)[-1]
        if self.start(action):
            return
        problem = self.check_signature(body, json_protocol=True)
        if problem:
            return self.json_error(*problem)
        if self.entry.get("service") != "ssm":
            return self.json_error(400, "InvalidSignatureException", "Credential should be scoped to correct service: 'ssm'.")
        if target != "AmazonSSM.GetParametersByPath":
            return self.json_error(400, "UnknownOperationException", "")
        if self.headers.get("Content-Type") != "application/x-amz-json-1.1":
            return self.json_error(400, "SerializationException", "wrong content type")
        try:
            req = json.loads(body or b"{}")
        except ValueError:
            return self.json_error(400, "SerializationException", "malformed JSON")
        self.entry["json"] = req
        path = req.get("Path", "")
        if not path.startswith("/"):
            return self.json_error(400, "ValidationException", "Parameter path: must begin with /")
        recursive = req.get("Recursive", False)
        with LOCK:
            params = list(STATE["parameters"])
            page = int(STATE["page_size"])
        prefix = path if path.endswith("/") else path + "/"
        below = [p for p in params if p["Name"].startswith(prefix)
                 and (recursive or "/" not in p["Name"][len(prefix):])]
        start = int(req.get("NextToken") or 0)
        chunk = below[start:start + page]
        out = []
        for p in chunk:
            value = p["Value"]
            if p.get("Type") == "SecureString" and not req.get("WithDecryption"):
                value = "AQICAH" + secrets.token_hex(8)
            out.append({"Name": p["Name"], "Type": p.get("Type", "String"), "Value": value, "Version": 1,
                        "LastModifiedDate": 1.7e9, "DataType": "text",
                        "ARN": "arn:aws:ssm:%s:123456789012:parameter%s" % (STATE["region"], p["Name"])})
        reply = {"Parameters": out}
        if start + page < len(below):
            reply["NextToken"] = str(start + page)
        self.reply(200, json.dumps(reply), "application/x-amz-json-1.1")

    # -- credential endpoints --------------------------------------------------------------

    def credentials_document(self):
        key, c = issue_credentials()
        self.entry["issued"] = key
        return json.dumps({"Code": "Success", "Type": "AWS-HMAC", "AccessKeyId": key,
                           "SecretAccessKey": c["secret"], "Token": c["token"],
                           "Expiration": iso(c["expires"]), "LastUpdated": iso(time.time())})

    def container(self):
        if self.start("container"):
            return
        if self.headers.get("Authorization", "") != STATE["container_token"]:
            return self.reply(403, json.dumps({"code": "AccessDenied", "message": "bad authorization token"}),
                              "application/json")
        self.reply(200, self.credentials_document(), "application/json")

    def imds(self):
        if self.path == "/latest/api/token":
            if self.start("imds-token"):
                return
            ttl = self.headers.get("X-aws-ec2-metadata-token-ttl-seconds")
            if self.command != "PUT" or not ttl or not ttl.isdigit():
                return self.plain(400, "")
            token = secrets.token_urlsafe(32)
            with LOCK:
                IMDS_TOKENS[token] = time.time() + int(ttl)
            return self.plain(200, token)
        if self.start("imds"):
            return
        token = self.headers.get("X-aws-ec2-metadata-token", "")
        with LOCK:
            valid = IMDS_TOKENS.get(token, 0) > time.time()
        if self.command != "GET" or not valid:
            return self.plain(401, "")
        base = "/latest/meta-data/iam/security-credentials/"
        if self.path == "/latest/meta-data/placement/region":
            return self.plain(200, STATE["region"])
        if self.path == base:
            return self.plain(200, STATE["role"])
        if self.path == base + STATE["role"]:
            return self.reply(200, self.credentials_document(), "text/plain")
        self.plain(404, "")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that gave up on a slow answer is expected; anything else is reported.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def apply_command(cmd):
    op = cmd.get("op")
    with LOCK:
        if op == "state":
            for k, v in cmd.items():
                if k != "op":
                    STATE[k] = v
            return {"ok": True}
        if op == "keys":
            for k, secret in cmd.get("keys", {}).items():
                KEYS[k] = {"secret": secret, "token": cmd.get("tokens", {}).get(k), "expires": float("inf")}
            return {"ok": True}
        if op in ("fail", "delay"):
            fault = {k: v for k, v in cmd.items() if k != "op"}
            fault.setdefault("times", 1)
            FAULTS.append(fault)
            return {"ok": True}
        if op == "requests":
            out = [dict(e) for e in LOG]
            if cmd.get("clear"):
                del LOG[:]
            return {"ok": True, "requests": out}
        if op == "reset":
            STATE.clear()
            STATE.update(copy.deepcopy(DEFAULT_STATE))
            KEYS.clear()
            del FAULTS[:]
            del LOG[:]
            IMDS_TOKENS.clear()
            return {"ok": True}
    return {"ok": False, "error": "unknown op %r" % op}


def main():
    ap = argparse.ArgumentParser(description="local AWS stand-in")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--state", help="JSON file with initial state and keys")
    args = ap.parse_args()
    if args.state:
        with open(args.state) as f:
            initial = json.load(f)
        apply_command(dict(initial.get("state", {}), op="state"))
        apply_command({"op": "keys", "keys": initial.get("keys", {})})
    server = Server(("127.0.0.1", args.port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("listening on %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            out = apply_command(json.loads(line))
        except Exception as e:  # a bad command must not stop the server
            out = {"ok": False, "error": str(e)}
        print(json.dumps(out), flush=True)
    os._exit(0)  # without waiting for connections still open


if __name__ == "__main__":
    main()
