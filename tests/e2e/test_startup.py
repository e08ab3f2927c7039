"""Local commands never map the HTTP or crypto libraries; remote ones do."""

import os
import subprocess
import time
import unittest

from harness import BIN, E2ETest

VAULT = os.path.join(os.path.dirname(__file__), "fixtures", "vault.json")
HEAVY = ("libcurl", "libcrypto", "libssl")


def wait_for(cond, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.02)
    return False


def mapped_heavy(pid):
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f if any(h in line for h in HEAVY)})


class StartupTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.register_agent()

    def test_version_and_help_load_no_heavy_library(self):
        for args in (["version"], ["help"], ["get", "--help"]):
            with self.subTest(args=args):
                proc = subprocess.run([BIN, *args], env={**self.env, "LD_DEBUG": "files"}, capture_output=True)
                text = proc.stdout.decode() + proc.stderr.decode()
                for lib in HEAVY:
                    self.assertNotIn(lib, text)

    def test_local_command_held_at_the_handshake(self):
        app = self.start_app("--fault", "no-handshake-reply", vault=VAULT)
        for args in (["list"], ["status"], ["connect", "local"]):
            with self.subTest(args=args):
                seen = len(app.frames())
                proc = subprocess.Popen([BIN, "--socket-path", app.socket, *args], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    self.assertTrue(wait_for(lambda: len(app.frames()) > seen), "no handshake arrived")
                    self.assertEqual(mapped_heavy(proc.pid), [])
                finally:
                    proc.kill()
                    proc.wait()

    def test_remote_command_does_load_the_transport(self):
        relay = self.start_relay("--fault", "stall", vault=VAULT)
        self.run_cli("connect", "v", "--backend", relay.url)
        proc = subprocess.Popen([BIN, "list"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: len(relay.requests()) > 0), "no filing arrived")
            self.assertTrue(any("libcurl" in m for m in mapped_heavy(proc.pid)))
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    unittest.main()
