"""Remote mode against the mock relay: approvals, refusals, the exact bytes
of the filings, TLS with a private CA, a proxy named only in the
environment, and a payload sealed by an independent implementation."""

import base64
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import threading
import unittest
import urllib.request

from harness import BIN, E2ETest

VAULT = os.path.join(os.path.dirname(__file__), "fixtures", "vault.json")
MASK = "\u2022" * 8
AGENT = {"id": "AAAAAAAAAAAAAAAA", "secret": "S" * 32, "name": "E2E Agent",
         "description": "Runs the end-to-end tests"}


class RemoteTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.register_agent()

    def connect(self, relay, vault_id="vault-1"):
        run = self.run_cli("connect", vault_id, "--backend", relay.url + "///")
        self.assertRun(run, 0, err="", out=f"Connected in remote mode.\nBackend: {relay.url}\nVault ID: {vault_id}\n")

    def filings(self, relay):
        return [r for r in relay.requests() if r["method"] == "POST"]

    def test_list_goes_through_one_filing_and_its_polls(self):
        relay = self.start_relay("--policy", "approve-after:1", vault=VAULT)
        self.connect(relay)
        run = self.run_cli("list", "--provider", "github")
        self.assertRun(run, 0, err="\nTotal: 1\n", out=(
            "[1] GitHub Token\n    Provider: github\n    ID:       id-github\n    Tags:     dev, ci\n"
            f"    Access Token: {MASK}\n    Login: octo\n"))
        reqs = relay.requests()
        self.assertEqual([r["method"] for r in reqs], ["POST", "GET", "GET"])
        body = reqs[0]["body"]
        key = json.loads(body)["cli_public_key"]
        self.assertEqual(len(key), 44)
        self.assertEqual(len(base64.b64decode(key)), 32)
        self.assertEqual(body, (
            '{"cli_public_key":"%s","request_meta":{"agent_description":"Runs the end-to-end tests",'
            '"agent_id":"AAAAAAAAAAAAAAAA","agent_name":"E2E Agent","agent_secret":"%s",'
            '"filter":{"provider":"github"},"reason":"Browse github items"},"request_type":"list_secrets",'
            '"vault_id":"vault-1"}') % (key, "S" * 32))
        self.assertEqual(reqs[0]["content_type"], "application/json")
        self.assertEqual(reqs[0]["path"], "/api/auth-requests")
        req_id = None
        for poll in reqs[1:]:
            self.assertEqual((poll["content_type"], poll["body"]), (None, ""))
            self.assertRegex(poll["path"], r"^/api/auth-requests/[^/]+/result$")
            req_id = req_id or poll["path"]
            self.assertEqual(poll["path"], req_id)

    def test_get_by_name_with_fields_is_two_approvals(self):
        relay = self.start_relay(vault=VAULT)
        self.connect(relay)
        run = self.run_cli("get", "Production DB", "--fields", "password")
        self.assertRun(run, 0, err="", out="password=pg=pass\nword\n")
        filings = [json.loads(r["body"]) for r in self.filings(relay)]
        self.assertEqual([f["request_type"] for f in filings], ["get_secret", "get_secret_blobs"])
        self.assertNotEqual(filings[0]["cli_public_key"], filings[1]["cli_public_key"])
        self.assertEqual(filings[0]["request_meta"]["secret_name"], "Production DB")
        self.assertNotIn("secret_id", filings[0]["request_meta"])
        self.assertEqual(filings[1]["request_meta"]["secret_id"], "id-db")
        self.assertEqual(filings[1]["request_meta"]["field_keys"], ["password"])
        self.assertEqual(filings[1]["request_meta"]["reason"], 'Read sensitive field "password"')

    def test_search_and_json_output(self):
        relay = self.start_relay(vault=VAULT)
        self.connect(relay)
        run = self.run_cli("--json", "search", "api", "--page", "2", "--limit", "1")
        self.assertEqual(run.code, 0, repr(run))
        doc = json.loads(run.out)
        self.assertEqual(doc["total"], 2)
        self.assertEqual([s["id"] for s in doc["secrets"]], ["id-api-1"])
        meta = json.loads(self.filings(relay)[-1]["body"])["request_meta"]
        self.assertEqual(meta["pagination"], {"offset": 1, "limit": 1})
        self.assertEqual(meta["filter"], {"search": "api"})

    def test_refusals_and_their_exit_codes(self):
        cases = [
            (["--policy", "deny"], 1, "Error: remote request denied\n"),
            (["--policy", "expire"], 1, "Error: remote request expired\n"),
            (["--policy", "status:PENDING"], 4, 'Error: unexpected auth result status "PENDING"\n'),
            (["--policy", "error:503"], 4, "Error: poll auth result: request failed with status 503\n"),
            (["--vault-id", "other"], 4, "Error: create auth request: vault not found\n"),
            (["--fault", "html-500"], 4, "Error: create auth request: request failed with status 500\n"),
            (["--fault", "missing-payload"], 4, "Error: approved result missing encrypted payload\n"),
            (["--fault", "empty-request-id"], 4, "Error: create auth request returned empty request_id\n"),
        ]
        for args, code, err in cases:
            with self.subTest(args=args):
                relay = self.start_relay(*args, vault=VAULT, name="relay-" + args[1].replace(":", "-"))
                self.connect(relay)
                self.assertRun(self.run_cli("get", "GitHub Token"), code, out="", err=err)

    def test_broken_payloads(self):
        cases = [
            ("wrong-key", "Error: decrypt payload: "),
            ("garbage-payload", "Error: decode encrypted payload: "),
            ("empty-body", "Error: create auth request: decode response: "),
        ]
        for fault, prefix in cases:
            with self.subTest(fault=fault):
                relay = self.start_relay("--fault", fault, vault=VAULT, name="relay-" + fault)
                self.connect(relay)
                run = self.run_cli("list")
                self.assertEqual((run.code, run.out), (4, ""), repr(run))
                self.assertTrue(run.err.startswith(prefix), run.err)
                self.assertEqual(run.err.count("\n"), 1)

    def test_not_found_result_exits_2(self):
        relay = self.start_relay(vault=VAULT)
        self.connect(relay)
        run = self.run_cli("get", "--id", "nope")
        self.assertEqual(run.code, 2, repr(run))
        self.assertTrue(run.err.startswith("Error [not_found]: "), run.err)

    def test_add_is_refused_without_traffic(self):
        relay = self.start_relay(vault=VAULT)
        self.connect(relay)
        self.assertRun(self.run_cli("add", "--app", "github"), 4, out="",
                       err="Error: remote mode does not support this command\n")
        self.assertEqual(relay.requests(), [])

    def test_backend_precedence(self):
        stored = self.start_relay(vault=VAULT, name="stored")
        flag = self.start_relay(vault=VAULT, name="flag")
        env = self.start_relay(vault=VAULT, name="env")
        self.connect(stored)
        self.assertEqual(self.run_cli("list", "--backend", flag.url + "/").code, 0)
        self.assertEqual(self.run_cli("list", env={"VESTRANE_BACKEND": env.url}).code, 0)
        self.assertEqual(self.run_cli("list", env={"VESTRANE_BACKEND": ""}).code, 0)
        self.assertEqual((len(stored.requests()) > 0, len(flag.requests()) > 0, len(env.requests()) > 0),
                         (True, True, True))
        self.assertEqual(len(self.filings(stored)), 1)

    def test_path_prefix_is_kept(self):
        relay = self.start_relay("--prefix", "/relay/v1", vault=VAULT)
        run = self.run_cli("connect", "v", "--backend", relay.url + "/relay/x/../v1/")
        self.assertEqual(run.out, f"Connected in remote mode.\nBackend: {relay.url}/relay/v1\nVault ID: v\n")
        self.assertEqual(self.run_cli("list").code, 0)
        self.assertEqual(relay.requests()[0]["path"], "/relay/v1/api/auth-requests")

    def test_status_does_not_contact_the_relay(self):
        relay = self.start_relay(vault=VAULT)
        self.connect(relay)
        relay.stop()
        self.assertRun(self.run_cli("status"), 0, err="", out=(
            f"Connected to vestrane (remote mode)\nBackend URL: {relay.url}\nVault ID:    vault-1\n"))

    def test_unreachable_relay(self):
        self.write_home_file("config.json", '{"mode":"remote","backend_url":"http://127.0.0.1:9","vault_id":"v"}')
        run = self.run_cli("list")
        self.assertEqual((run.code, run.out), (4, ""), repr(run))
        self.assertTrue(run.err.startswith("Error: create auth request: send request: "), run.err)

    def test_missing_transport_module(self):
        # A copy of the program without its relay module: remote commands say
        # what is missing, local ones don't notice.
        lonely = os.path.join(self.tmp, "bin")
        os.mkdir(lonely)
        shutil.copy(BIN, lonely)
        relay = self.start_relay(vault=VAULT)
        self.connect(relay)
        proc = subprocess.run([os.path.join(lonely, "vestrane"), "list"], env=self.env, capture_output=True)
        self.assertEqual(proc.returncode, 4, proc)
        err = proc.stderr.decode()
        self.assertTrue(err.startswith("Error: relay transport not available: vestrane-remote not found"), err)
        app = self.start_app(vault=VAULT)
        proc = subprocess.run([os.path.join(lonely, "vestrane"), "--socket-path", app.socket, "list"],
                              env=self.env, capture_output=True)
        self.assertEqual(proc.returncode, 0, proc)


class TlsAndProxyTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.register_agent()

    def make_ca(self):
        d = os.path.join(self.tmp, "pki")
        os.mkdir(d)

        def ssl(*args):
            subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)

        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=vestrane test CA")
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
        with open(os.path.join(d, "ext.cnf"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
        return d

    def test_https_with_a_private_ca(self):
        pki = self.make_ca()
        relay = self.start_relay("--tls-cert", os.path.join(pki, "server.pem"), "--tls-key",
                                 os.path.join(pki, "server.key"), vault=VAULT)
        self.assertTrue(relay.url.startswith("https://"))
        self.run_cli("connect", "v", "--backend", relay.url)
        run = self.run_cli("get", "--id", "id-github", "--fields", "access_token",
                           env={"SSL_CERT_FILE": os.path.join(pki, "ca.pem")})
        self.assertRun(run, 0, err="", out="access_token=ghp_marker_value\n")
        # Without the CA the certificate is refused.
        run = self.run_cli("list")
        self.assertEqual((run.code, run.out), (4, ""), repr(run))
        self.assertTrue(run.err.startswith("Error: create auth request: send request: "), run.err)

    def test_redirects_keep_the_agent_secret_at_home(self):
        # An https relay that sends the filing on to plain http, or to
        # another relay: the body with the agent secret goes nowhere else.
        pki = self.make_ca()
        plain = self.start_relay(vault=VAULT, name="plain")
        cases = [
            (["--tls-cert", os.path.join(pki, "server.pem"), "--tls-key", os.path.join(pki, "server.key")],
             "it would leave https"),
            ([], "a request with a body is not sent on to another origin"),
        ]
        for i, (tls, why) in enumerate(cases):
            with self.subTest(why):
                mover = self.start_relay(*tls, "--redirect-to", plain.url, vault=VAULT, name=f"mover{i}")
                self.run_cli("connect", "v", "--backend", mover.url)
                run = self.run_cli("list", env={"SSL_CERT_FILE": os.path.join(pki, "ca.pem")})
                self.assertRun(run, 4, "", f"Error: create auth request: redirect to {plain.url}/api/auth-requests "
                                           f"refused: {why}\n")
                self.assertEqual(plain.requests(), [])

    def test_proxy_password_stays_out_of_messages(self):
        self.run_cli("connect", "v", "--backend", "https://relay.invalid")
        run = self.run_cli("list", env={"HTTPS_PROXY": "http://alice:s3cret@proxy.invalid:99999"})
        self.assertEqual((run.code, run.out), (4, ""), run)
        self.assertTrue(run.err.startswith("Error: create auth request: send request: "), run.err)
        self.assertNotIn("s3cret", run.err)
        self.assertNotIn("alice", run.err)

    def test_proxy_named_only_in_the_environment(self):
        relay = self.start_relay(vault=VAULT)
        port = relay.url.rsplit(":", 1)[1]
        seen = []

        class Proxy(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def forward(self):
                seen.append(self.path)
                target = self.path.replace(f"http://relay.invalid:{port}", relay.url)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                req = urllib.request.Request(target, data=body, method=self.command)
                if self.headers.get("Content-Type"):
                    req.add_header("Content-Type", self.headers["Content-Type"])
                try:
                    with urllib.request.urlopen(req) as resp:
                        status, data = resp.status, resp.read()
                except urllib.error.HTTPError as e:
                    status, data = e.code, e.read()
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = forward

            def log_message(self, *args):
                pass

        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Proxy)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            proxy = f"http://127.0.0.1:{server.server_address[1]}"
            self.run_cli("connect", "v", "--backend", f"http://relay.invalid:{port}")
            run = self.run_cli("list", "--tags", "ci", env={"HTTP_PROXY": proxy})
            self.assertEqual(run.code, 0, repr(run))
            self.assertTrue(run.out.startswith("[1] GitHub Token\n"), run.out)
            self.assertTrue(seen and all(p.startswith(f"http://relay.invalid:{port}/api/") for p in seen), seen)
            # NO_PROXY sends the request direct, where the name does not resolve.
            seen.clear()
            run = self.run_cli("list", env={"HTTP_PROXY": proxy, "NO_PROXY": "relay.invalid"})
            self.assertEqual(run.code, 4, repr(run))
            self.assertEqual(seen, [])
        finally:
            server.shutdown()
            server.server_close()


class IndependentSealTest(E2ETest):
    """A relay written here, sealing with Python's cryptography package."""

    def test_payload_sealed_elsewhere_opens(self):
        try:
            from cryptography.hazmat.primitives import hashes, serialization
            from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
            from cryptography.hazmat.primitives.ciphers.aead import AESGCM
            from cryptography.hazmat.primitives.kdf.hkdf import HKDF
        except ImportError:
            self.skipTest("python3-cryptography is not installed")
        self.register_agent()
        result = {"type": "get_secret_blobs_result", "request_id": "r", "status": "ok",
                  "values": {"token": "sealed-in-python \u2713"}}
        keys = {}

        def seal(client_key_b64):
            eph = X25519PrivateKey.generate()
            shared = eph.exchange(X25519PublicKey.from_public_bytes(base64.b64decode(client_key_b64)))
            key = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=b"vestrane-auth-v1.0").derive(shared)
            iv = os.urandom(12)
            sealed = AESGCM(key).encrypt(iv, json.dumps(result).encode(), None)
            raw_pub = eph.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            env = {"version": 1, "client_public_key": base64.b64encode(raw_pub).decode(),
                   "iv": base64.b64encode(iv).decode(), "ciphertext": base64.b64encode(sealed[:-16]).decode(),
                   "tag": base64.b64encode(sealed[-16:]).decode()}
            return base64.encodebytes(json.dumps(env).encode()).decode()  # with line breaks

        class Relay(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def reply(self, status, doc):
                data = json.dumps(doc).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                keys["r1"] = body["cli_public_key"]
                self.reply(201, {"request_id": "r1", "expires_at": "soon"})

            def do_GET(self):
                self.reply(200, {"status": "approved", "encrypted_payload": seal(keys["r1"])})

            def log_message(self, *args):
                pass

        server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Relay)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}"
            self.run_cli("connect", "v", "--backend", url)
            run = self.run_cli("get", "--id", "x", "--fields", "token")
            self.assertRun(run, 0, err="", out="token=sealed-in-python \u2713\n")
        finally:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    unittest.main()
