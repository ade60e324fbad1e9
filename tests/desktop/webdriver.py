"""A small W3C WebDriver client over the standard library, enough to drive the settings window
through WebKitWebDriver: sessions, scripts, elements, clicks.

Two ways to a session: the driver starts the app (session(binary, args)), or it attaches to an app
the test started itself, with --automation and WEBKIT_INSPECTOR_SERVER set to an address
(WebKitDriver(target=address), then attach()), so that the test owns the app's process."""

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


def inspector_address():
    """A free local address for an app's inspector server (WEBKIT_INSPECTOR_SERVER)."""
    return f"127.0.0.1:{free_port()}"


class WebKitDriver:
    """Starts WebKitWebDriver, which starts the app with --automation for each session, or
    attaches to the app serving automation at `target`."""

    def __init__(self, driver="WebKitWebDriver", target=None):
        self.port = free_port()
        self.process = subprocess.Popen(
            [driver, f"--port={self.port}", "--host=127.0.0.1"]
            + ([f"--target={target}"] if target else []),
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
        return Session(self, {"webkitgtk:browserOptions": {"binary": binary, "args": args}})

    def attach(self, limit=20):
        """A session on the target app, once its inspector server answers."""
        deadline = time.monotonic() + limit
        while True:
            try:
                return Session(self, {})
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise
            time.sleep(0.05)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=20)


class Session:
    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def __init__(self, driver, options):
        self.driver = driver
        capabilities = {"capabilities": {"alwaysMatch": options}}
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
