"""A small W3C WebDriver client over the standard library, enough to drive the settings window
through WebKitWebDriver: sessions, scripts, elements, clicks."""

import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class WebKitDriver:
    """Starts WebKitWebDriver, which starts the app with --automation for each session."""

    def __init__(self, driver="WebKitWebDriver"):
        self.port = free_port()
        self.process = subprocess.Popen(
            [driver, f"--port={self.port}", "--host=127.0.0.1"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        deadline = time.monotonic() + 20
        while True:
            try:
                if self.request("GET", "/status")["ready"]:
                    break
            except (OSError, WebDriverError):
                pass
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise WebDriverError("WebKitWebDriver did not start")
            time.sleep(0.05)

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            value = json.loads(error.read() or b"{}").get("value", {})
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None

    def session(self, binary, args):
        return Session(self, binary, args)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=20)


class Session:
    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def __init__(self, driver, binary, args):
        self.driver = driver
        capabilities = {
            "capabilities": {
                "alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}
            }
        }
        self.id = driver.request("POST", "/session", capabilities)["sessionId"]

    def call(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.id}{path}", body)

    def title(self):
        return self.call("GET", "/title")

    def url(self):
        return self.call("GET", "/url")

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """`script` ends by calling arguments[arguments.length - 1] with its result."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def find(self, css):
        found = self.call("POST", "/element", {"using": "css selector", "value": css})
        if not isinstance(found, dict) or self.ELEMENT not in found:
            raise WebDriverError(f"no element {css}: {found!r}")
        return found[self.ELEMENT]

    def click(self, css):
        self.call("POST", f"/element/{self.find(css)}/click", {})

    def text(self, css):
        return self.call("GET", f"/element/{self.find(css)}/text")

    def wait_for_text(self, css, expected, limit=20):
        deadline = time.monotonic() + limit
        while True:
            got = self.text(css)
            if got == expected or time.monotonic() > deadline:
                return got
            time.sleep(0.05)

    def close(self):
        """Ends the session; the driver then ends the app. The app's one window only hides when
        asked to close, which the driver reports as a window it cannot find."""
        try:
            self.call("DELETE", "")
        except WebDriverError as error:
            if not str(error).startswith("no such window"):
                raise
