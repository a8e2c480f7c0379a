/* reference_client: the floor the agent's footprint is measured against. A bare libcurl program
 * that makes the same exchanges with the service and with AWS as the agent does, and nothing
 * else:
 *
 *   reference_client checkin <api-uri> <host-id>
 *       the agent's first check-in at start-up, then exit;
 *   reference_client cycles <n> <api-uri> <aws-url> <host-id>
 *       n cycles of the cluster monitor back to back, each: the cluster host's credentials,
 *       DescribeDBClusters, ListTagsForResource, the list of the hosts below the cluster host,
 *       DescribeDBInstances.
 *
 * <api-uri> is what the agent's --api-uri names ("http://host:port/api"); the API token comes
 * from ZT_API_TOKEN, the AWS keys from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY. The region
 * for signing is the one of the cluster ARN, as for the agent. Request bodies go out as gzip'ed
 * JSON with the agent's headers; replies are only checked for the element they must hold. One
 * easy handle per peer, reused for every request, keeps one connection alive to each.
 *
 * Exit status 0 when every reply was a 200 holding what it should, 1 otherwise, 2 for bad use. */
#include <curl/curl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

enum { kMaxText = 512 };

struct buffer {
  char *data;
  size_t len, cap;
};

/* One peer: a kept-alive easy handle with its fixed headers, the last request's packed body and
 * the last reply's body. */
struct peer {
  CURL *curl;
  struct curl_slist *headers;
  struct buffer packed, reply;
};

static void fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("reference_client: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

static void append(struct buffer *b, const char *p, size_t n) {
  if (b->len + n + 1 > b->cap) {
    b->cap = (b->len + n + 1) * 2;
    b->data = realloc(b->data, b->cap);
    if (!b->data) fail("out of memory");
  }
  memcpy(b->data + b->len, p, n);
  b->len += n;
  b->data[b->len] = '\0';
}

static size_t collect(char *p, size_t size, size_t n, void *b) {
  append(b, p, size * n);
  return size * n;
}

/* The text as gzip, the way the agent's API client packs a body. */
static void gzip(const char *text, struct buffer *out) {
  z_stream z = {0};
  unsigned char chunk[1024];
  out->len = 0;
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    fail("deflateInit2 failed");
  z.next_in = (unsigned char *)text;
  z.avail_in = (uInt)strlen(text);
  int rc;
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = deflate(&z, Z_FINISH);
    append(out, (char *)chunk, sizeof chunk - z.avail_out);
  } while (rc == Z_OK);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) fail("deflate failed");
}

static void open_peer(struct peer *p, struct curl_slist *headers) {
  p->curl = curl_easy_init();
  if (!p->curl) fail("curl_easy_init failed");
  p->headers = headers;
  curl_easy_setopt(p->curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(p->curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(p->curl, CURLOPT_WRITEDATA, &p->reply);
  curl_easy_setopt(p->curl, CURLOPT_NOSIGNAL, 1L);
}

static void close_peer(struct peer *p) {
  curl_easy_cleanup(p->curl);
  curl_slist_free_all(p->headers);
  free(p->packed.data);
  free(p->reply.data);
}

/* One request on the peer's connection; fails unless the answer is a 200 whose body holds
 * `expect`. */
static void exchange(struct peer *p, const char *method, const char *url, const char *body,
                     size_t body_len, const char *expect) {
  p->reply.len = 0;
  append(&p->reply, "", 0);
  curl_easy_setopt(p->curl, CURLOPT_URL, url);
  curl_easy_setopt(p->curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(p->curl, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(p->curl, CURLOPT_POSTFIELDSIZE, (long)body_len);
  CURLcode rc = curl_easy_perform(p->curl);
  if (rc != CURLE_OK) fail("%s %s: %s", method, url, curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(p->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 || !strstr(p->reply.data, expect))
    fail("%s %s: status %ld, no %s in %s", method, url, status, expect, p->reply.data);
}

/* A service call: the JSON body gzip'ed, as the agent sends even its reads. */
static void api_call(struct peer *p, const char *method, const char *url, const char *json,
                     const char *expect) {
  gzip(json, &p->packed);
  exchange(p, method, url, p->packed.data, p->packed.len, expect);
}

static struct curl_slist *api_headers(void) {
  const char *token = getenv("ZT_API_TOKEN");
  if (!token) fail("ZT_API_TOKEN is not set");
  char auth[kMaxText];
  snprintf(auth, sizeof auth, "Authorization: Bearer %s", token);
  const char *fixed[] = {"Accept: application/json",
                         auth,
                         "Cache-Control: no-cache, no-store",
                         "Pragma: no-cache",
                         "User-Agent: zentrova-api-client/v0.2.4",
                         "Content-Type: application/json",
                         "Content-Encoding: gzip",
                         NULL};
  struct curl_slist *list = NULL;
  for (const char **h = fixed; *h; h++) list = curl_slist_append(list, *h);
  return list;
}

/* The text that follows `after` in `s` up to the next `end`, copied to out. */
static void copy_between(const char *s, const char *after, char end, char *out) {
  const char *p = strstr(s, after);
  if (!p) fail("no %s in %s", after, s);
  p += strlen(after);
  size_t n = strcspn(p, (char[]){end, '\0'});
  if (n >= kMaxText) fail("%s too long", after);
  memcpy(out, p, n);
  out[n] = '\0';
}

static int checkin(const char *api, const char *host) {
  struct peer service = {0};
  open_peer(&service, api_headers());
  char url[kMaxText], body[kMaxText];
  const long now = (long)time(NULL);
  snprintf(url, sizeof url, "%s/v2/hosts/%s/agents/zt-docdb-control/checkin", api, host);
  snprintf(body, sizeof body,
           "{\"pid\":%ld,\"version\":\"0.1.0\",\"started\":%ld,"
           "\"sha\":\"0000000000000000000000000000000000000000\",\"ts\":%ld,\"tasks\":[]}",
           (long)getpid(), now, now);
  api_call(&service, "POST", url, body, "");
  close_peer(&service);
  return 0;
}

static int cycles(long n, const char *api, const char *aws_url, const char *host) {
  const char *key = getenv("AWS_ACCESS_KEY_ID"), *secret = getenv("AWS_SECRET_ACCESS_KEY");
  if (!key || !secret) fail("AWS_ACCESS_KEY_ID or AWS_SECRET_ACCESS_KEY is not set");
  struct peer service = {0}, aws = {0};
  open_peer(&service, api_headers());
  /* curl signs the headers it is given: its own default Accept header stays, unsigned (the agent
   * sends none to AWS), as removing it would put an empty one under the signature. */
  open_peer(&aws, curl_slist_append(
                      NULL, "Content-Type: application/x-www-form-urlencoded; charset=utf-8"));
  char keys[kMaxText], aws_root[kMaxText];
  snprintf(keys, sizeof keys, "%s:%s", key, secret);
  snprintf(aws_root, sizeof aws_root, "%s/", aws_url);
  curl_easy_setopt(aws.curl, CURLOPT_USERPWD, keys);

  char creds_url[kMaxText], hosts_url[kMaxText], arn[kMaxText], region[kMaxText];
  char cluster[kMaxText], sigv4[kMaxText + 16], form[2 * kMaxText];
  snprintf(creds_url, sizeof creds_url, "%s/v2/hosts/%s/credentials?type=docdb", api, host);
  snprintf(hosts_url, sizeof hosts_url,
           "%s/v2/hosts?host=%%28%%5E%s+and+not+%s%%29&nest=&noCache=true", api, host, host);
  for (long i = 0; i < n; i++) {
    api_call(&service, "GET", creds_url, "{}", "\"arn\":\"");
    copy_between(service.reply.data, "\"arn\":\"", '"', arn);
    copy_between(arn, "arn:aws:rds:", ':', region);
    snprintf(sigv4, sizeof sigv4, "aws:amz:%s:rds", region);
    curl_easy_setopt(aws.curl, CURLOPT_AWS_SIGV4, sigv4);
    char *arn_form = curl_easy_escape(aws.curl, arn, 0);

    snprintf(form, sizeof form,
             "Action=DescribeDBClusters&Version=2014-10-31&DBClusterIdentifier=%s", arn_form);
    exchange(&aws, "POST", aws_root, form, strlen(form), "<DBClusterIdentifier>");
    copy_between(aws.reply.data, "<DBClusterIdentifier>", '<', cluster);

    snprintf(form, sizeof form, "Action=ListTagsForResource&Version=2014-10-31&ResourceName=%s",
             arn_form);
    exchange(&aws, "POST", aws_root, form, strlen(form), "<TagList>");
    curl_free(arn_form);

    api_call(&service, "GET", hosts_url, "{}", "\"data\":");

    snprintf(form, sizeof form,
             "Action=DescribeDBInstances&Version=2014-10-31&Filters.Filter.1.Name=db-cluster-id"
             "&Filters.Filter.1.Values.Value.1=%s",
             cluster);
    exchange(&aws, "POST", aws_root, form, strlen(form), "<DBInstances>");
  }
  close_peer(&service);
  close_peer(&aws);
  return 0;
}

int main(int argc, char **argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = 2;
  if (argc == 4 && strcmp(argv[1], "checkin") == 0) {
    rc = checkin(argv[2], argv[3]);
  } else if (argc == 6 && strcmp(argv[1], "cycles") == 0 && atol(argv[2]) > 0) {
    rc = cycles(atol(argv[2]), argv[3], argv[4], argv[5]);
  } else {
    fputs(
        "usage: reference_client checkin <api-uri> <host-id>\n"
        "       reference_client cycles <n> <api-uri> <aws-url> <host-id>\n",
        stderr);
  }
  curl_global_cleanup();
  return rc;
}
