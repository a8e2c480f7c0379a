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

Requests and replies follow botocore's service models ("docdb", "sts", "ssm"). A query form is read
against the operation's input shape: a parameter the shape does not have (a misspelt name, a list
member under another name than the model's, list members not numbered 1, 2, ...) or a value not of
its type is a 400 InvalidParameterValue; then botocore's validator runs on the parameters read, and
a missing required member is a 400 MissingParameter (other findings InvalidParameterValue). A JSON
body is validated the same way; anything wrong is a 400 ValidationException. XML replies are
written by walking the operation's output shape: members of the data the shape does not have are
left out, a number in a timestamp member is epoch seconds, and a value that does not fit its shape
goes out as its text (so that tests can send a malformed reply).

Control: the first line on stdout is "listening on <port>". Then each line on stdin is one JSON
command, answered by one JSON line on stdout; end of input stops the server. Commands ("op"):
  state        replace parts of the data: "clusters" (list of DBCluster objects; field names as
               in the API, lists of members as JSON lists), "instances" (DBInstance objects with a
               "DBClusterIdentifier"; DescribeDBInstances knows the filters "db-cluster-id" and
               "db-instance-id"), "tags" (ARN -> list of {"Key", "Value"}), "parameters"
               (list of {"Name", "Value", "Type"}), "page_size", "region", "role",
               "web_identity_token", "container_token" (the token, or a list of tokens, that a
               credentials fetch must present; each fetch logs the one it presented as "token"),
               "credential_seconds" (lifetime of the temporary keys handed out), "throttle" ({"rate": r, "burst": b}: the account's
               token bucket for the DocumentDB actions, as AWS meters its RDS API; a call that
               finds it empty is a 400 Throttling "Rate exceeded", logged with "throttled": true;
               null: no limit)
  keys         accept these keys: {"keys": {"AKID": "secret", ...}}, with "tokens": {"AKID": "token"}
               for keys that need a session token
  fail         make the next "times" calls of "action" fail with "status", "code", "message"
               (for "code" empty the body is not an AWS error document)
  delay        make the next "times" calls of "action" wait "seconds" before answering
  requests     return the log of requests so far (and with "clear": true, empty it); each entry
               holds the client's port ("port"): one port, one connection; the query form as
               received ("form": name -> value) or the JSON body ("json") and its "target"
  serialize    botocore's own serialisation of "params" for "operation" of "service" ("docdb",
               "sts" or "ssm"): {"ok": true, "form": {name: value, with Action and Version}} for a
               query service, {"ok": true, "json": body, "target": X-Amz-Target} for a JSON one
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
import re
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
from botocore.loaders import Loader
from botocore.model import ServiceModel
from botocore.serialize import create_serializer
from botocore.validate import ParamValidator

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
    "throttle": None,
}
STATE = copy.deepcopy(DEFAULT_STATE)
KEYS = {}  # access key id -> {"secret", "token" (or None), "expires" (epoch or None)}
FAULTS = []  # {"action", "times", "status", "code", "message"} or {"action", "times", "seconds"}
LOG = []
IMDS_TOKENS = {}  # token -> expiry (epoch)
BUCKET = {"tokens": None, "at": 0.0}  # the throttle's tokens at time "at"; None: full
ISSUED = [0]

_LOADER = Loader()
MODELS = {name: ServiceModel(_LOADER.load_service_model(name, "service-2"), name)
          for name in ("docdb", "sts", "ssm")}
# The query actions served: action -> (operation model, name of the Handler method answering it).
QUERY = {action: (MODELS[service].operation_model(action), method) for action, service, method in (
    ("DescribeDBClusters", "docdb", "describe_clusters"),
    ("DescribeDBInstances", "docdb", "describe_instances"),
    ("ListTagsForResource", "docdb", "list_tags"),
    ("AssumeRole", "sts", "assume_role"),
    ("AssumeRoleWithWebIdentity", "sts", "assume_role"),
)}
GET_PARAMETERS_BY_PATH = MODELS["ssm"].operation_model("GetParametersByPath")


def take_throttle_token():
    """Takes a token from the account's bucket; False when the call is to be throttled."""
    with LOCK:
        limit = STATE["throttle"]
        if not limit:
            return True
        now = time.monotonic()
        tokens = limit["burst"] if BUCKET["tokens"] is None else BUCKET["tokens"]
        tokens = min(float(limit["burst"]), tokens + (now - BUCKET["at"]) * float(limit["rate"]))
        BUCKET["at"] = now
        if tokens < 1:
            BUCKET["tokens"] = tokens
            return False
        BUCKET["tokens"] = tokens - 1
        return True


def query_service(action):
    """The model of the service a query action belongs to; actions not served are DocumentDB's."""
    return QUERY[action][0].service_model if action in QUERY else MODELS["docdb"]


def iso(epoch):
    """RFC 3339 in UTC; with milliseconds when the time has a fraction of a second."""
    t = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    if epoch == int(epoch):
        return t.strftime("%Y-%m-%dT%H:%M:%SZ")
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def xml_content(shape, value):
    """The content of an XML element holding value as shape describes it: members the shape does not
    have are left out, a number in a timestamp is epoch seconds, and a value that does not fit its
    shape is written as its text."""
    if shape.type_name == "structure" and isinstance(value, dict):
        return "".join(xml_element(m.serialization.get("name", k), m, value[k])
                       for k, m in shape.members.items() if k in value)
    if shape.type_name == "list" and isinstance(value, list):
        name = shape.member.serialization.get("name", "member")
        return "".join(xml_element(name, shape.member, v) for v in value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if shape.type_name == "timestamp" and isinstance(value, (int, float)):
        return iso(value)
    return escape(str(value))


def xml_element(name, shape, value):
    return "<%s>%s</%s>" % (name, xml_content(shape, value), name)


class Refused(Exception):
    """A request answered with an error: HTTP status, error code and message."""

    def __init__(self, code, message, status=400):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message


def invalid(message):
    return Refused("InvalidParameterValue", message)


def decimal(text):
    if not re.fullmatch(r"-?[0-9]+", text):
        raise ValueError(text)
    return int(text)


# How the query protocol writes scalars: type -> reader of the text (ValueError or KeyError when
# the text is no such value).
SCALARS = {
    "string": str,
    "integer": decimal,
    "long": decimal,
    "boolean": {"true": True, "false": False}.__getitem__,
    "timestamp": datetime.datetime.fromisoformat,
}


def form_of(text):
    return dict(urllib.parse.parse_qsl(text, keep_blank_values=True))


def parts(fields, name):
    """The fields below name (keys relative to it) grouped by their first part: {part: {rest: value}}.
    name itself holds parts, not a value."""
    groups = {}
    for key, value in fields.items():
        if not key:
            raise invalid("Invalid value %r for parameter %s" % (value, name))
        head, _, rest = key.partition(".")
        groups.setdefault(head, {})[rest] = value
    return groups


def unknown(*names):
    """The error for a parameter the input does not have; names are the parts of its key."""
    return invalid("The parameter %s is not recognized" % ".".join(n for n in names if n))


def read_form(fields, shape, name):
    """The value of parameter name, read from the fields below it as shape describes it."""
    if shape.type_name == "structure":
        members = {m.serialization.get("name", k): (k, m) for k, m in shape.members.items()}
        out = {}
        for part, below in parts(fields, name).items():
            if part not in members:
                raise unknown(name, part, min(below))
            key, member = members[part]
            out[key] = read_form(below, member, ".".join(n for n in (name, part) if n))
        return out
    if shape.type_name == "list":
        if fields == {"": ""}:
            return []  # how the query protocol writes an empty list
        item = shape.member.serialization.get("name", "member")
        groups = parts(fields, name)
        for part, below in groups.items():
            if part != item:
                raise unknown(name, part, min(below))
        prefix = name + "." + item
        numbered = parts(groups[item], prefix)
        if set(numbered) != {str(i) for i in range(1, len(numbered) + 1)}:
            raise invalid("The members of list %s are not numbered 1 to %d: %s"
                          % (name, len(numbered), ", ".join(sorted(numbered))))
        return [read_form(numbered[str(i)], shape.member, "%s.%d" % (prefix, i))
                for i in range(1, len(numbered) + 1)]
    if set(fields) != {""}:
        raise unknown(name, min(k for k in fields if k))
    try:
        return SCALARS[shape.type_name](fields[""])
    except (ValueError, KeyError):
        raise invalid("Invalid value %r for parameter %s: must be of type %s"
                      % (fields[""], name, shape.type_name)) from None


def validate(params, shape):
    """Raises Refused for the first thing botocore's validator finds wrong with params."""
    report = ParamValidator().validate(params, shape).generate_report()
    if report:
        first = report.splitlines()[0]
        raise Refused("MissingParameter", first) if first.startswith("Missing required") else invalid(first)


def read_query(form, shape):
    """The parameters of a query form, read and validated against the operation's input shape."""
    params = read_form({k: v for k, v in form.items() if k not in ("Action", "Version")}, shape, "")
    validate(params, shape)
    return params


def filtered(records, filters, names):
    """The records that pass every filter; names maps each filter name known to a function giving
    the names a record answers to."""
    for f in filters:
        if f["Name"] not in names:
            raise invalid("Unrecognized filter name: %s" % f["Name"])
        records = [r for r in records if set(names[f["Name"]](r)) & set(f["Values"])]
    return records


def cluster_names(cluster):
    return cluster.get("DBClusterIdentifier"), cluster.get("DBClusterArn")


def serialize(service, operation, params):
    """What botocore's client sends for these parameters (a "serialize" command's answer)."""
    model = MODELS[service]
    request = create_serializer(model.protocol).serialize_to_request(params, model.operation_model(operation))
    if model.protocol == "query":
        return {"ok": True, "form": form_of(urllib.parse.urlencode(request["body"]))}
    return {"ok": True, "json": json.loads(request["body"]), "target": request["headers"]["X-Amz-Target"]}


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

    def xml_ok(self, op, result):
        """The reply to a query operation: result written as its output shape says."""
        wrapper = op.output_shape.serialization["resultWrapper"]
        self.reply(200, '<?xml version="1.0" encoding="UTF-8"?>\n<%sResponse xmlns="%s"><%s>%s</%s>'
                   '<ResponseMetadata><RequestId>%s</RequestId></ResponseMetadata></%sResponse>'
                   % (op.name, op.service_model.metadata["xmlNamespace"], wrapper,
                      xml_content(op.output_shape, result), wrapper, request_id(), op.name), "text/xml")

    def xml_error(self, status, code, message, ns):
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
                               query_service(action).metadata["xmlNamespace"])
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
        form = form_of(body.decode("utf-8"))
        self.entry["form"] = form
        action = form.get("Action", "")
        if self.start(action):
            return
        op, method = QUERY.get(action, (None, None))
        model = query_service(action)
        ns = model.metadata["xmlNamespace"]
        if action != "AssumeRoleWithWebIdentity":  # the one action AWS takes unsigned
            problem = self.check_signature(body, json_protocol=False)
            if problem:
                return self.xml_error(*problem, ns)
            if self.entry.get("service") != model.signing_name:
                return self.xml_error(403, "SignatureDoesNotMatch", "Credential should be scoped to correct "
                                      "service: '%s'." % model.signing_name, ns)
        if model is MODELS["docdb"] and not take_throttle_token():
            self.entry["throttled"] = True
            return self.xml_error(400, "Throttling", "Rate exceeded", ns)
        if op is None or form.get("Version") != model.api_version:
            return self.xml_error(400, "InvalidAction", "Could not find operation %s for version %s"
                                  % (action, form.get("Version")), ns)
        try:
            getattr(self, method)(op, read_query(form, op.input_shape))
        except Refused as e:
            self.xml_error(e.status, e.code, e.message, ns)

    def describe_clusters(self, op, params):
        with LOCK:
            clusters = list(STATE["clusters"])
        ident = params.get("DBClusterIdentifier")
        found = [c for c in clusters if ident is None or ident in cluster_names(c)]
        if ident is not None and not found:
            raise Refused("DBClusterNotFoundFault", "DBCluster %s not found." % ident, 404)
        self.xml_ok(op, {"DBClusters": filtered(found, params.get("Filters", []), {"db-cluster-id": cluster_names})})

    def describe_instances(self, op, params):
        with LOCK:
            clusters = list(STATE["clusters"])
            instances = list(STATE["instances"])
        arns = {c.get("DBClusterIdentifier"): c.get("DBClusterArn") for c in clusters}
        found = filtered(instances, params.get("Filters", []), {
            "db-cluster-id": lambda i: (i.get("DBClusterIdentifier"), arns.get(i.get("DBClusterIdentifier"))),
            "db-instance-id": lambda i: (i.get("DBInstanceIdentifier"), i.get("DBInstanceArn")),
        })
        self.xml_ok(op, {"DBInstances": found[:100]})

    def list_tags(self, op, params):
        name = params["ResourceName"]
        with LOCK:
            tags = STATE["tags"].get(name)
        if tags is None:
            raise Refused("DBClusterNotFoundFault", "DBCluster %s not found." % name, 404)
        self.xml_ok(op, {"TagList": tags})

    def assume_role(self, op, params):
        """Hands out temporary keys for a role; the caller checked the signature, if one is needed."""
        if op.name == "AssumeRoleWithWebIdentity" and not self.presents("web_identity_token",
                                                                        params["WebIdentityToken"]):
            raise Refused("InvalidIdentityToken", "Couldn't retrieve verification key from your identity provider")
        arn = params["RoleArn"].split(":", 5)
        if len(arn) != 6 or arn[0] != "arn" or not arn[5].startswith("role/"):
            raise Refused("ValidationError", "%s is not a valid role ARN" % params["RoleArn"])
        role, session = arn[5].rsplit("/", 1)[-1], params["RoleSessionName"]
        key, c = issue_credentials()
        self.entry["issued"] = key
        self.xml_ok(op, {
            "Credentials": {"AccessKeyId": key, "SecretAccessKey": c["secret"], "SessionToken": c["token"],
                            "Expiration": c["expires"]},
            "AssumedRoleUser": {"Arn": "arn:aws:sts::%s:assumed-role/%s/%s" % (arn[4], role, session),
                                "AssumedRoleId": "AROASTANDIN%s:%s" % (role.upper(), session)},
        })

    # -- JSON 1.1: Systems Manager ---------------------------------------------------------

    def ssm(self, target, body):
        self.entry["target"] = target
        action = target.split(".", 1)[-1]
        if self.start(action):
            return
        problem = self.check_signature(body, json_protocol=True)
        if problem:
            return self.json_error(*problem)
        if self.entry.get("service") != "ssm":
            return self.json_error(400, "InvalidSignatureException", "Credential should be scoped to correct service: 'ssm'.")
        op = GET_PARAMETERS_BY_PATH
        if target != "%s.%s" % (op.service_model.metadata["targetPrefix"], op.name):
            return self.json_error(400, "UnknownOperationException", "")
        if self.headers.get("Content-Type") != "application/x-amz-json-1.1":
            return self.json_error(400, "SerializationException", "wrong content type")
        try:
            req = json.loads(body or b"{}")
        except ValueError:
            return self.json_error(400, "SerializationException", "malformed JSON")
        self.entry["json"] = req
        try:
            validate(req, op.input_shape)
        except Refused as e:
            return self.json_error(400, "ValidationException", e.message)
        path = req["Path"]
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

    def presents(self, key, token):
        """Logs the token a credentials fetch presented; True when the state accepts it (the state
        holds one token or a list of them)."""
        self.entry["token"] = token
        with LOCK:
            accepted = STATE[key]
        return token in accepted if isinstance(accepted, list) else token == accepted

    def container(self):
        if self.start("container"):
            return
        if not self.presents("container_token", self.headers.get("Authorization", "")):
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
            if "throttle" in cmd:
                BUCKET["tokens"] = None  # a new limit starts full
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
        if op == "serialize":
            return serialize(cmd["service"], cmd["operation"], cmd.get("params", {}))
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
            BUCKET["tokens"] = None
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
