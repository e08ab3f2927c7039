"""The two state files are used only when they are ours: regular, small, not
writable by others, in a directory that is ours; anything else is refused with
the path and the reason, without hanging."""

import json
import os
import unittest

from harness import AGENT_FLAGS, E2ETest


class StateFileTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.app = self.start_app()
        self.register_agent()
        self.config = self.write_home_file("config.json", json.dumps({"mode": "local", "socket_path": self.app.socket}))

    def append(self, text):
        with open(self.config, "a", encoding="utf-8") as f:
            f.write(text)

    def test_untrusted_config_is_refused(self):
        d = self.vestrane_dir()
        cases = [
            ("FIFO", lambda: (os.unlink(self.config), os.mkfifo(self.config, 0o600)), f"{self.config} is not a regular file"),
            ("link to an endless device", lambda: (os.unlink(self.config), os.symlink("/dev/zero", self.config)),
             f"{self.config} is not a regular file"),
            ("writable by others", lambda: os.chmod(self.config, 0o666), f"{self.config} is writable by others"),
            ("too large", lambda: self.append(" " * 70000), f"{self.config} is larger than 64 KiB"),
        ]
        for name, spoil, reason in cases:
            with self.subTest(name):
                os.chmod(d, 0o700)
                if os.path.lexists(self.config):
                    os.unlink(self.config)
                self.config = self.write_home_file("config.json",
                                                   json.dumps({"mode": "local", "socket_path": self.app.socket}))
                spoil()
                self.assertRun(self.run_cli("list", timeout=10), 3, "", f"Error: read config: {reason}\n")
                self.assertRun(self.run_cli("status", timeout=10), 4, "",
                               f"Failed to load config: read config: {reason}\n")

    def test_readable_by_others_still_works(self):
        os.chmod(self.config, 0o644)
        self.assertEqual(self.run_cli("status").code, 0)

    def test_directory_others_may_write(self):
        os.chmod(self.vestrane_dir(), 0o777)
        d = self.vestrane_dir()
        self.assertRun(self.run_cli("connect", "local", "--socket-path", self.app.socket, *AGENT_FLAGS), 4, "",
                       f"Failed to register agent: {d} is writable by others\n")
        with open(self.config, encoding="utf-8") as f:
            self.assertIn(self.app.socket, f.read())

    @unittest.skipUnless(os.geteuid() == 0, "needs root to give a file away")
    def test_planted_link_to_another_users_file(self):
        # Run as root with a user's HOME: the link must not make connect write
        # through to a file that belongs to someone else.
        victim = os.path.join(self.tmp, "victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.chown(victim, 65534, 65534)
        os.unlink(self.config)
        os.symlink(victim, self.config)
        run = self.run_cli("connect", "local", "--socket-path", self.app.socket, *AGENT_FLAGS)
        self.assertRun(run, 4, None, f"Failed to save config: write config: {victim} is owned by another user\n")
        with open(victim) as f:
            self.assertEqual(f.read(), "precious\n")


if __name__ == "__main__":
    unittest.main()
