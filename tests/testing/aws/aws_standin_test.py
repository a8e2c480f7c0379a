#!/usr/bin/python3
"""The AWS stand-in held against botocore: botocore's own clients read back every reply as the data
it was made from, requests that do not fit the service model are refused as AWS refuses them, and
the "serialize" command gives what botocore's client sends."""

import datetime
import http.client
import json
import pathlib
import re
import subprocess
import unittest
import urllib.parse

import botocore.config
import botocore.exceptions
import botocore.session
from botocore import xform_name
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.retries import standard

SCRIPT = pathlib.Path(__file__).resolve().parents[3] / "testing" / "aws" / "aws_standin.py"
KEY, SECRET = "AKIDSELFTEST", "self/test+secret"
REGION = "us-east-1"
ARN = "arn:aws:rds:us-east-1:123456789012:cluster:docdb-1"
OTHER_ARN = "arn:aws:rds:us-east-1:123456789012:cluster:docdb-2"
ROLE = "arn:aws:iam::123456789012:role/zt"


def at(*fields):
    return datetime.datetime(*fields, tzinfo=datetime.timezone.utc)


CLUSTER = {
    "AvailabilityZones": ["us-east-1a", "us-east-1b", "us-east-1c"],
    "BackupRetentionPeriod": 7,
    "DBClusterIdentifier": "docdb-1",
    "DBClusterParameterGroup": "default.docdb5.0",
    "DBSubnetGroup": "default",
    "Status": "available",
    "PercentProgress": "100",
    "EarliestRestorableTime": at(2024, 3, 1, 4, 5, 6, 789000),
    "Endpoint": "docdb-1.cluster-abc.us-east-1.docdb.amazonaws.com",
    "ReaderEndpoint": "docdb-1.cluster-ro-abc.us-east-1.docdb.amazonaws.com",
    "MultiAZ": True,
    "Engine": "docdb",
    "EngineVersion": "5.0.0",
    "LatestRestorableTime": at(2024, 3, 8, 4, 5, 6),
    "Port": 27017,
    "MasterUsername": "admin",
    "PreferredBackupWindow": "07:00-07:30",
    "PreferredMaintenanceWindow": "sun:08:00-sun:08:30",
    "ReplicationSourceIdentifier": "arn:aws:rds:us-west-2:123456789012:cluster:source",
    "ReadReplicaIdentifiers": ["arn:aws:rds:eu-west-1:123456789012:cluster:replica"],
    "DBClusterMembers": [
        {"DBInstanceIdentifier": "docdb-1-a", "IsClusterWriter": True,
         "DBClusterParameterGroupStatus": "in-sync", "PromotionTier": 1},
        {"DBInstanceIdentifier": "docdb-1-b", "IsClusterWriter": False,
         "DBClusterParameterGroupStatus": "pending-reboot", "PromotionTier": 2},
    ],
    "VpcSecurityGroups": [{"VpcSecurityGroupId": "sg-0123", "Status": "active"}],
    "HostedZoneId": "ZNKXH85TT8WVW",
    "StorageEncrypted": True,
    "KmsKeyId": "arn:aws:kms:us-east-1:123456789012:key/k-1",
    "DbClusterResourceId": "cluster-ABCDEFGHIJKLMNOP",
    "DBClusterArn": ARN,
    "AssociatedRoles": [{"RoleArn": "arn:aws:iam::123456789012:role/s3", "Status": "ACTIVE"}],
    "CloneGroupId": "clone-1",
    "ClusterCreateTime": at(2023, 5, 4, 10, 11, 12, 345000),
    "EnabledCloudwatchLogsExports": ["audit", "profiler"],
    "DeletionProtection": False,
    "MasterUserPassword": "not-in-replies",  # a request member, no member of DBCluster
}
OTHER = {"DBClusterIdentifier": "docdb-2", "DBClusterArn": OTHER_ARN, "Status": "creating", "Engine": "docdb"}


def instance(name, cluster, status="available"):
    return {
        "DBInstanceIdentifier": name,
        "DBInstanceClass": "db.r6g.large",
        "Engine": "docdb",
        "DBInstanceStatus": status,
        "Endpoint": {"Address": name + ".abc.us-east-1.docdb.amazonaws.com", "Port": 27017,
                     "HostedZoneId": "ZNKXH85TT8WVW"},
        "InstanceCreateTime": at(2023, 5, 4, 10, 20),
        "AvailabilityZone": "us-east-1a",
        "EngineVersion": "5.0.0",
        "StatusInfos": [{"StatusType": "read replication", "Normal": True, "Status": "replicating"}],
        "DBClusterIdentifier": cluster,
        "PromotionTier": 1,
        "DBInstanceArn": "arn:aws:rds:us-east-1:123456789012:db:" + name,
        "EnabledCloudwatchLogsExports": ["audit"],
    }


INSTANCES = [instance("docdb-1-a", "docdb-1"), instance("docdb-1-b", "docdb-1", "modifying"),
             instance("docdb-2-a", "docdb-2", "creating")]
TAGS = {ARN: [{"Key": "env", "Value": "prod"}, {"Key": "Name", "Value": "my <cluster> & co"}]}
PARAMETERS = [{"Name": "/zt/a", "Value": "1", "Type": "String"},
              {"Name": "/zt/b", "Value": "s3cr3t", "Type": "SecureString"},
              {"Name": "/zt/c", "Value": "x,y", "Type": "StringList"},
              {"Name": "/other/d", "Value": "no", "Type": "String"}]
CONFIG = botocore.config.Config(retries={"max_attempts": 1}, proxies={})


class StandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.Popen(["/usr/bin/python3", str(SCRIPT)], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        first = cls.proc.stdout.readline()
        assert first.startswith("listening on "), first
        cls.port = int(first.split()[-1])
        cls.url = "http://127.0.0.1:%d" % cls.port
        cls.session = botocore.session.get_session()

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()
        cls.proc.wait(timeout=10)
        cls.proc.stdout.close()

    def setUp(self):
        self.command({"op": "reset"})
        self.command({"op": "keys", "keys": {KEY: SECRET}})
        self.command({"op": "state", "clusters": [CLUSTER, OTHER], "instances": INSTANCES, "tags": TAGS,
                      "parameters": PARAMETERS, "page_size": 2})

    def command(self, cmd):
        # Times go to the stand-in as epoch seconds, which it writes as AWS does.
        self.proc.stdin.write(json.dumps(cmd, default=lambda t: t.timestamp()) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline())
        self.assertTrue(reply["ok"], reply)
        return reply

    def client(self, service, key=KEY, secret=SECRET, token=None):
        client = self.session.create_client(service, region_name=REGION, endpoint_url=self.url,
                                            aws_access_key_id=key, aws_secret_access_key=secret,
                                            aws_session_token=token, config=CONFIG)
        self.addCleanup(client.close)
        return client

    def in_shape(self, record, service, operation, *path):
        """The members of record that the output shape at path (member names, "[]" for a list's
        member) has: what botocore reads back."""
        shape = self.session.get_service_model(service).operation_model(operation).output_shape
        for step in path:
            shape = shape.member if step == "[]" else shape.members[step]
        return {k: v for k, v in record.items() if k in shape.members}

    def test_botocore_reads_every_reply_as_the_data(self):
        docdb = self.client("docdb")
        for ident in ("docdb-1", ARN):
            got = docdb.describe_db_clusters(DBClusterIdentifier=ident)["DBClusters"]
            self.assertEqual(got, [self.in_shape(CLUSTER, "docdb", "DescribeDBClusters", "DBClusters", "[]")])
        for filters, want in (
                ({"db-cluster-id": ["docdb-1"]}, INSTANCES[:2]),
                ({"db-cluster-id": [OTHER_ARN]}, INSTANCES[2:]),
                ({"db-cluster-id": ["docdb-1", OTHER_ARN]}, INSTANCES),
                ({"db-instance-id": ["docdb-1-b", INSTANCES[2]["DBInstanceArn"]]}, INSTANCES[1:]),
                ({"db-cluster-id": ["docdb-1"], "db-instance-id": ["docdb-1-b", "docdb-2-a"]}, INSTANCES[1:2])):
            got = docdb.describe_db_instances(Filters=[{"Name": k, "Values": v} for k, v in filters.items()])
            self.assertEqual(got["DBInstances"], [self.in_shape(i, "docdb", "DescribeDBInstances", "DBInstances", "[]")
                                                  for i in want], filters)
        self.assertEqual(docdb.list_tags_for_resource(ResourceName=ARN)["TagList"], TAGS[ARN])

        ssm = self.client("ssm")
        first = ssm.get_parameters_by_path(Path="/zt", WithDecryption=True)
        second = ssm.get_parameters_by_path(Path="/zt", WithDecryption=True, NextToken=first["NextToken"])
        self.assertNotIn("NextToken", second)
        got = first["Parameters"] + second["Parameters"]
        self.assertEqual(got, [dict(p, Version=1, LastModifiedDate=at(2023, 11, 14, 22, 13, 20), DataType="text",
                                    ARN="arn:aws:ssm:us-east-1:123456789012:parameter" + p["Name"])
                               for p in PARAMETERS[:3]])

        sts = self.client("sts")
        now = datetime.datetime.now(datetime.timezone.utc)
        rows = (  # the call, its session name, the key that signed it (the second goes unsigned)
            (lambda: sts.assume_role(RoleArn=ROLE, RoleSessionName="s-1", ExternalId="ext-1", DurationSeconds=900),
             "s-1", KEY),
            (lambda: sts.assume_role_with_web_identity(RoleArn=ROLE, RoleSessionName="s-2",
                                                       WebIdentityToken="web-identity-token"), "s-2", None),
        )
        for call, session, signer in rows:
            self.command({"op": "requests", "clear": True})
            reply = call()
            log = self.command({"op": "requests"})["requests"]
            creds = reply["Credentials"]
            self.assertEqual(log[0]["issued"], creds["AccessKeyId"])
            self.assertEqual(log[0].get("key"), signer)
            self.assertLess(abs((creds["Expiration"] - now).total_seconds() - 3600), 60)
            self.assertEqual(reply["AssumedRoleUser"]["Arn"],
                             "arn:aws:sts::123456789012:assumed-role/zt/" + session)
            self.assertTrue(reply["AssumedRoleUser"]["AssumedRoleId"].endswith(":" + session))
            # The temporary keys sign a call the stand-in accepts.
            signed = self.client("docdb", creds["AccessKeyId"], creds["SecretAccessKey"], creds["SessionToken"])
            self.assertEqual(len(signed.describe_db_clusters()["DBClusters"]), 2)

    def send(self, signing, request):
        """Posts request (a query form, or for "ssm" a JSON body) signed for the service signing;
        returns the status and the reply."""
        if signing == "ssm":
            body = json.dumps(request)
            headers = {"Content-Type": "application/x-amz-json-1.1", "X-Amz-Target": "AmazonSSM.GetParametersByPath"}
        else:
            body = urllib.parse.urlencode(request)
            headers = {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"}
        req = AWSRequest(method="POST", url=self.url + "/", data=body, headers=headers)
        SigV4Auth(Credentials(KEY, SECRET), signing, REGION).add_auth(req)
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request("POST", "/", body, dict(req.headers))
        resp = conn.getresponse()
        text = resp.read().decode()
        conn.close()
        return resp.status, text

    def test_xml_names_botocore_does_not_check(self):
        # botocore reads a list's members whatever their element names, and a time in epoch seconds;
        # the agent reads the names and the form AWS writes.
        status, reply = self.send("rds", {"Action": "DescribeDBClusters", "Version": "2014-10-31"})
        self.assertEqual(status, 200)
        for text in ('<DescribeDBClustersResponse xmlns="http://rds.amazonaws.com/doc/2014-10-31/">'
                     "<DescribeDBClustersResult><DBClusters><DBCluster><AvailabilityZones>"
                     "<AvailabilityZone>us-east-1a</AvailabilityZone>",
                     "<DBClusterMembers><DBClusterMember><DBInstanceIdentifier>docdb-1-a</DBInstanceIdentifier>",
                     "<VpcSecurityGroups><VpcSecurityGroupMembership><VpcSecurityGroupId>",
                     "<EnabledCloudwatchLogsExports><member>audit</member>",
                     "<ClusterCreateTime>2023-05-04T10:11:12.345Z</ClusterCreateTime>",
                     "<MultiAZ>true</MultiAZ>"):
            self.assertIn(text, reply)
        self.assertNotIn("not-in-replies", reply)

    def test_requests_that_do_not_fit_the_model_are_refused(self):
        docdb, sts = ({"Action": a, "Version": v} for a, v in (("DescribeDBInstances", "2014-10-31"),
                                                               ("AssumeRole", "2011-06-15")))
        cluster_filter = {"Filters.Filter.1.Name": "db-cluster-id", "Filters.Filter.1.Values.Value.1": "docdb-1"}
        rows = [
            # what, signing name, request, code, a name the message holds
            ("misnamed filter value", "rds",
             dict(docdb, **{"Filters.Filter.1.Name": "db-cluster-id",
                            "Filters.Filter.1.Values.FilterValue.1": "docdb-1"}),
             "InvalidParameterValue", "Filters.Filter.1.Values.FilterValue.1"),
            ("list member under another name", "rds",
             dict(docdb, **{"Filters.member.1.Name": "db-cluster-id", "Filters.member.1.Values.Value.1": "docdb-1"}),
             "InvalidParameterValue", "Filters.member.1"),
            ("list not numbered from 1", "rds",
             dict(docdb, **{k.replace(".1.", ".2.", 1): v for k, v in cluster_filter.items()}),
             "InvalidParameterValue", "Filters"),
            ("unknown parameter", "rds", dict(docdb, ClusterName="docdb-1"), "InvalidParameterValue", "ClusterName"),
            ("integer not a number", "rds", dict(docdb, MaxRecords="abc"), "InvalidParameterValue", "MaxRecords"),
            ("integer padded", "rds", dict(docdb, MaxRecords=" 20"), "InvalidParameterValue", "MaxRecords"),
            ("filter without values", "rds", dict(docdb, **{"Filters.Filter.1.Name": "db-cluster-id"}),
             "MissingParameter", "Values"),
            ("unknown filter name", "rds", dict(docdb, **dict(cluster_filter, **{"Filters.Filter.1.Name": "engine"})),
             "InvalidParameterValue", "engine"),
            ("role without session name", "sts", dict(sts, RoleArn=ROLE), "MissingParameter", "RoleSessionName"),
            ("role duration out of range", "sts", dict(sts, RoleArn=ROLE, RoleSessionName="s-1", DurationSeconds="9"),
             "InvalidParameterValue", "DurationSeconds"),
            ("unknown JSON member", "ssm", {"Path": "/zt", "Bogus": 1}, "ValidationException", "Bogus"),
            ("JSON member of another type", "ssm", {"Path": "/zt", "Recursive": "yes"}, "ValidationException",
             "Recursive"),
            ("JSON without a required member", "ssm", {"Recursive": True}, "ValidationException", "Path"),
        ]
        for what, signing, request, code, named in rows:
            with self.subTest(what):
                status, reply = self.send(signing, request)
                self.assertEqual(status, 400, reply)
                if signing == "ssm":
                    doc = json.loads(reply)
                    got, message = doc["__type"], doc["message"]
                else:
                    got, message = (re.search("<%s>(.*?)</%s>" % (t, t), reply).group(1) for t in ("Code", "Message"))
                self.assertEqual(got, code, reply)
                self.assertIn(named, message)
                if signing != "ssm":
                    service = "docdb" if signing == "rds" else "sts"
                    namespace = self.session.get_service_model(service).metadata["xmlNamespace"]
                    self.assertIn('<ErrorResponse xmlns="%s">' % namespace, reply)

    def test_the_account_bucket_throttles_docdb_calls_as_aws_does(self):
        self.command({"op": "state", "throttle": {"rate": 0.001, "burst": 3}})
        docdb, sts = self.client("docdb"), self.client("sts")
        for _ in range(3):
            docdb.describe_db_clusters()
        with self.assertRaises(botocore.exceptions.ClientError) as caught:
            docdb.describe_db_instances()
        error = caught.exception.response
        self.assertEqual(error["ResponseMetadata"]["HTTPStatusCode"], 400)
        self.assertEqual(error["Error"], {"Type": "Sender", "Code": "Throttling", "Message": "Rate exceeded"})
        self.assertIn("Throttling", standard.ThrottledRetryableChecker._THROTTLED_ERROR_CODES,
                      "an SDK reads it as throttling")
        sts.assume_role(RoleArn="arn:aws:iam::123456789012:role/zt", RoleSessionName="zt")  # not metered
        logged = self.command({"op": "requests"})["requests"]
        # botocore retried the throttled call; every try of it was throttled, the STS call was not.
        self.assertEqual([e["form"]["Action"] for e in logged if e.get("throttled")],
                         ["DescribeDBInstances"] * (len(logged) - 4))
        self.assertEqual(logged[-1]["form"]["Action"], "AssumeRole")
        self.command({"op": "state", "throttle": None})
        docdb.describe_db_instances()

    def test_serialize_gives_what_botocore_sends(self):
        rows = [
            ("docdb", "DescribeDBInstances",
             {"Filters": [{"Name": "db-cluster-id", "Values": ["docdb-1", OTHER_ARN]},
                          {"Name": "db-instance-id", "Values": ["docdb-1-a"]}], "MaxRecords": 20}),
            ("ssm", "GetParametersByPath", {"Path": "/zt", "Recursive": True, "MaxResults": 2}),
        ]
        for service, operation, params in rows:
            with self.subTest(operation):
                self.command({"op": "requests", "clear": True})
                getattr(self.client(service), xform_name(operation))(**params)
                sent = self.command({"op": "requests"})["requests"][0]
                self.assertEqual(sent["status"], 200)
                want = self.command({"op": "serialize", "service": service, "operation": operation,
                                     "params": params})
                if "form" in want:
                    self.assertEqual(sent["form"], want["form"])
                    self.assertEqual(want["form"]["Filters.Filter.2.Values.Value.1"], "docdb-1-a")
                else:
                    self.assertEqual((sent["json"], sent["target"]), (want["json"], want["target"]))


if __name__ == "__main__":
    unittest.main()
