// The Kubernetes manifests of deploy/kubernetes, rendered by kubectl kustomize and checked offline:
// every object against the API's schemas, every pod against the restricted pod security standard
// and what the agent needs, and the example overlay for one Deployment per cluster host. Broken
// copies of a rendered Deployment go through the same checks, each of which must refuse its copy.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
// The npm packages of deploy/kubernetes/validate, which scripts/setup installs there.
const packages = path.join(root, "deploy/kubernetes/validate");
const require = createRequire(path.join(packages, "package.json"));
let ts, YAML;
try {
  ts = require("typescript");
  YAML = require("yaml");
} catch (err) {
  throw new Error(`${err.message}\nThe npm packages of ${packages} are missing: run scripts/setup`);
}

const hostLabel = "zentrova.io/host-id";

// What the manifests must fit, read from the agent's source: the longest an orderly stop takes
// and the default lock directory.
function fromSource(file, pattern) {
  const m = readFileSync(path.join(root, file), "utf8").match(pattern);
  if (!m) throw new Error(`${file} no longer matches ${pattern}`);
  return m[1];
}
const stopBoundSeconds = fromSource("src/shutdown/handler.h", /kExitTimeout\{(\d+)\}/) / 1000;
const defaultLockDir = fromSource("src/agent/command_line.cpp", /"lock-dir",\s*"([^"]+)"/);

function render(dir) {
  const out = execFileSync("kubectl", ["kustomize", path.join(root, "deploy/kubernetes", dir)], {
    encoding: "utf8",
  });
  return YAML.parseAllDocuments(out).map((doc) => {
    if (doc.errors.length) throw doc.errors[0];
    return doc.toJS();
  });
}

const tsOptions = {
  strict: true,
  noEmit: true,
  skipLibCheck: true,
  types: [],
  lib: ["lib.es5.d.ts"],
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
};
// The declaration files (the models', the language's), each parsed once for every check.
const declarationFiles = new Map();
function declarationFile(name, target) {
  if (!declarationFiles.has(name)) {
    const text = ts.sys.readFile(name);
    declarationFiles.set(name,
                         text === undefined ? undefined : ts.createSourceFile(name, text, target));
  }
  return declarationFiles.get(name);
}

// The problems of each object against the API's schemas, as kubernetes-models has them. Its JSON
// Schema validation checks types, required fields and allowed values, but lets unknown fields
// pass; its TypeScript declarations of the same objects name each unknown field, as kubectl's
// strict field validation does on apply.
function schemaProblems(objects) {
  const problems = objects.map(() => []);
  const sources = new Map(); // file name -> [object index, text]
  objects.forEach((o, i) => {
    const model = `kubernetes-models/${o.apiVersion}/${o.kind}`;
    let Model;
    try {
      Model = require(model)[o.kind];
    } catch {
      problems[i].push(`no model for ${o.apiVersion} ${o.kind}`);
      return;
    }
    try {
      new Model(o).validate();
    } catch (err) {
      problems[i].push(err.message);
    }
    const text = `import type { I${o.kind} } from "${model}";\n` +
                 `export const o: I${o.kind} = ${JSON.stringify(o, null, 2)};\n`;
    sources.set(path.join(packages, `object${i}.ts`), [i, text]);
  });

  const host = ts.createCompilerHost(tsOptions);
  host.getSourceFile = (name, target) => sources.has(name)
      ? ts.createSourceFile(name, sources.get(name)[1], target)
      : declarationFile(name, target);
  const { fileExists } = host;
  host.fileExists = (name) => sources.has(name) || fileExists(name);
  const program = ts.createProgram([...sources.keys()], tsOptions, host);
  for (const d of ts.getPreEmitDiagnostics(program)) {
    const message = ts.flattenDiagnosticMessageText(d.messageText, " ");
    if (!d.file || !sources.has(d.file.fileName)) throw new Error(message);
    const { line } = d.file.getLineAndCharacterOfPosition(d.start);
    const lineText = d.file.text.split("\n")[line].trim();
    problems[sources.get(d.file.fileName)[0]].push(`${message} (at ${lineText})`);
  }
  return problems;
}

// The restricted pod security standard, and a read-only root file system.
const restrictedVolumes = new Set(["configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
  "persistentVolumeClaim", "projected", "secret"]);
function podProblems(pod) {
  const problems = [];
  for (const field of ["hostNetwork", "hostPID", "hostIPC"]) {
    if (pod[field]) problems.push(`${field} is set`);
  }
  for (const v of pod.volumes ?? []) {
    const kind = Object.keys(v).find((k) => k !== "name");
    if (!restrictedVolumes.has(kind)) problems.push(`volume ${v.name} is a ${kind} volume`);
  }
  const podContext = pod.securityContext ?? {};
  for (const c of [...(pod.initContainers ?? []), ...pod.containers]) {
    const own = c.securityContext ?? {};
    const effective = (field) => own[field] ?? podContext[field];
    const where = `container ${c.name}`;
    if (own.privileged) problems.push(`${where} is privileged`);
    if (own.allowPrivilegeEscalation !== false) {
      problems.push(`${where}: allowPrivilegeEscalation is not false`);
    }
    if (!own.capabilities?.drop?.includes("ALL")) {
      problems.push(`${where} does not drop ALL capabilities`);
    }
    if (own.capabilities?.add?.length) problems.push(`${where} adds capabilities`);
    if (effective("runAsNonRoot") !== true) problems.push(`${where}: runAsNonRoot is not true`);
    if (effective("runAsUser") === 0) problems.push(`${where}: runAsUser is 0`);
    if (effective("seccompProfile")?.type !== "RuntimeDefault") {
      problems.push(`${where}: seccompProfile is not RuntimeDefault`);
    }
    if (own.readOnlyRootFilesystem !== true) {
      problems.push(`${where}: readOnlyRootFilesystem is not true`);
    }
    if (c.ports?.some((p) => p.hostPort)) problems.push(`${where} uses a host port`);
  }
  return problems;
}

// A Deployment of the agent: one pod at a time, stopped in order, the host id from the pod's
// label, logs to stderr, the token only from the Secret, the lock on a volume of its own.
function deploymentProblems(d) {
  const problems = [];
  if (d.spec.replicas !== 1) problems.push(`replicas is ${d.spec.replicas}, not 1`);
  if (d.spec.strategy?.type !== "Recreate") problems.push("the strategy is not Recreate");
  const pod = d.spec.template.spec;
  if (!(pod.terminationGracePeriodSeconds > stopBoundSeconds)) {
    problems.push(`terminationGracePeriodSeconds ${pod.terminationGracePeriodSeconds} is not ` +
                  `above the agent's stop bound of ${stopBoundSeconds} s`);
  }
  problems.push(...podProblems(pod));

  const agent = pod.containers.find((c) => c.name === "agent");
  if (!agent) return [...problems, "no container named agent"];
  const args = agent.args ?? [];
  const option = (name) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
  if (option("log-type") !== "stderr") problems.push("the args lack --log-type=stderr");
  const hostIdEnv = agent.env?.find((e) => e.name === "HOST_ID");
  if (option("host-id") !== "$(HOST_ID)" ||
      hostIdEnv?.valueFrom?.fieldRef?.fieldPath !== `metadata.labels['${hostLabel}']`) {
    problems.push(`the host id is not --host-id=$(HOST_ID) from the label ${hostLabel}`);
  }

  const mountOf = (file) => (agent.volumeMounts ?? []).find(
      (m) => file === m.mountPath || file.startsWith(`${m.mountPath}/`));
  const volumeOf = (mount) => pod.volumes?.find((v) => v.name === mount?.name);
  if (option("api-token") !== undefined || agent.env?.some((e) => e.name === "ZT_API_TOKEN")) {
    problems.push("the API token is given outside the configuration file");
  }
  const configFile = option("config-file");
  if (!configFile || !volumeOf(mountOf(configFile))?.secret) {
    problems.push("the configuration file is not mounted from a Secret");
  }
  if (!volumeOf(mountOf(option("lock-dir") ?? defaultLockDir))?.emptyDir) {
    problems.push("the lock directory is not on an emptyDir volume");
  }
  for (const kind of ["requests", "limits"]) {
    if (!agent.resources?.[kind]?.cpu || !agent.resources?.[kind]?.memory) {
      problems.push(`the agent has no cpu and memory ${kind}`);
    }
  }
  return problems;
}

const kinds = (objects) => objects.map((o) => o.kind).sort();

// Every problem of rendered objects, each named after its object.
function renderedProblems(objects) {
  const schema = schemaProblems(objects);
  return objects.flatMap((o, i) => [...schema[i],
                                    ...(o.kind === "Deployment" ? deploymentProblems(o) : [])]
      .map((p) => `${o.kind} ${o.metadata.name}: ${p}`));
}

test("the base renders a valid ServiceAccount and agent Deployment", () => {
  const objects = render("base");
  assert.deepEqual(kinds(objects), ["Deployment", "ServiceAccount"]);
  assert.deepEqual(renderedProblems(objects), []);
});

test("the example overlay runs one valid agent per cluster host", () => {
  const file = path.join(root, "deploy/kubernetes/overlays/example/kustomization.yaml");
  const hostIds = YAML.parse(readFileSync(file, "utf8")).resources
      .filter((r) => r.startsWith("hosts/"))
      .map((r) => r.slice("hosts/".length));
  assert.ok(hostIds.length > 0, "the overlay lists no hosts/<host id>");

  const objects = render("overlays/example");
  assert.deepEqual(renderedProblems(objects), []);
  const deployments = objects.filter((o) => o.kind === "Deployment");
  assert.deepEqual(kinds(objects), [...deployments.map(() => "Deployment"), "Namespace",
                                    "ServiceAccount"]);
  assert.deepEqual(deployments.map((d) => d.spec.selector.matchLabels[hostLabel]).sort(),
                   [...hostIds].sort(), "one Deployment per host id, selecting its own pods");
  for (const d of deployments) {
    const id = d.spec.selector.matchLabels[hostLabel];
    assert.match(id, /^[1-9][0-9]*$/, `host id of ${d.metadata.name}`);
    assert.equal(d.metadata.name, `zt-docdb-control-${id}`);
    assert.equal(d.spec.template.metadata.labels[hostLabel], id, `${d.metadata.name}'s pods`);
  }
});

describe("a broken Deployment is refused", () => {
  const agent = (d) => d.spec.template.spec.containers[0];
  // Each case breaks a copy of a rendered Deployment; its problems must include a match.
  const cases = [
    ["a misspelt field", /"imagePullPolicyy"' does not exist in type 'IContainer'/,
     (d) => { agent(d).imagePullPolicyy = "IfNotPresent"; }],
    ["a misspelt security field",
     /"readOnlyRootFileSystem"' does not exist in type 'ISecurityContext'/,
     (d) => { agent(d).securityContext.readOnlyRootFileSystem = true; }],
    ["a number as text", /\/spec\/replicas must be integer/, (d) => { d.spec.replicas = "1"; }],
    ["a value not allowed", /\/spec\/strategy\/type must be equal to one of the allowed values/,
     (d) => { d.spec.strategy.type = "Recreated"; }],
    ["a required field missing", /containers\/0 must have required property name/,
     (d) => { delete agent(d).name; }],
    ["two replicas", /replicas is 2/, (d) => { d.spec.replicas = 2; }],
    ["a rolling update", /strategy is not Recreate/,
     (d) => { d.spec.strategy = { type: "RollingUpdate" }; }],
    ["a grace period within the stop bound", /terminationGracePeriodSeconds 5 is not above/,
     (d) => { d.spec.template.spec.terminationGracePeriodSeconds = 5; }],
    ["logs to a file", /lack --log-type=stderr/,
     (d) => { agent(d).args = agent(d).args.filter((a) => a !== "--log-type=stderr"); }],
    ["the token in the environment", /API token is given outside/,
     (d) => { agent(d).env.push({ name: "ZT_API_TOKEN", value: "t" }); }],
    ["the lock on the root file system", /lock directory is not on an emptyDir/,
     (d) => { agent(d).volumeMounts = agent(d).volumeMounts.filter((m) => m.name !== "lock"); }],
    ["privilege escalation", /allowPrivilegeEscalation is not false/,
     (d) => { agent(d).securityContext.allowPrivilegeEscalation = true; }],
    ["privileged", /is privileged/, (d) => { agent(d).securityContext.privileged = true; }],
    ["capabilities kept", /does not drop ALL capabilities/,
     (d) => { delete agent(d).securityContext.capabilities; }],
    ["root", /runAsNonRoot is not true/,
     (d) => {
       Object.assign(d.spec.template.spec.securityContext, { runAsNonRoot: false, runAsUser: 0 });
     }],
    ["no seccomp profile", /seccompProfile is not RuntimeDefault/,
     (d) => { d.spec.template.spec.securityContext.seccompProfile.type = "Unconfined"; }],
    ["a writable root file system", /readOnlyRootFilesystem is not true/,
     (d) => { agent(d).securityContext.readOnlyRootFilesystem = false; }],
    ["the host network", /hostNetwork is set/, (d) => { d.spec.template.spec.hostNetwork = true; }],
    ["a host path", /volume host is a hostPath volume/,
     (d) => { d.spec.template.spec.volumes.push({ name: "host", hostPath: { path: "/" } }); }],
  ];

  let problems;
  before(() => {
    const deployment = render("overlays/example").find((o) => o.kind === "Deployment");
    const broken = cases.map(([, , breakIt]) => {
      const copy = structuredClone(deployment);
      breakIt(copy);
      return copy;
    });
    const schema = schemaProblems(broken);
    problems = broken.map((d, i) => [...schema[i], ...deploymentProblems(d)]);
  });

  cases.forEach(([name, expected], i) => {
    test(name, () => {
      assert.ok(problems[i].some((p) => expected.test(p)),
                `expected a problem matching ${expected}, got ${JSON.stringify(problems[i])}`);
    });
  });
});
