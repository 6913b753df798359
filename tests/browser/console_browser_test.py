#!/usr/bin/python3
"""The development server's console in a real browser: headless Chromium from
the distribution, driven by Selenium, against `kelo serve` with fresh
development settings.

A failed login is refused with a message; the operator logs in; an event the
test uploads appears on the live events page without a reload, its script
shown as text; an order goes from made to paid on the orders page; players and
packages are listed; logging out ends the session; the server stopped with
SIGTERM while a live page streams drains every connection. Each step's screenshot is
kept in OUTDIR and checked to be no blank image.

    console_browser_test.py --kelo BUILD/bin/kelo --out OUTDIR
Exit status 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import argparse
import json
import os
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

SKIP = 77

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(SKIP)


def find_program(*names):
    for name in names:
        path = shutil.which(name) or (name if os.path.exists(name) else None)
        if path:
            return path
    return None


def png_pixels(data):
    """Width, height, colour type and the raw scanlines of a PNG (8 bits a channel)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return header, zlib.decompress(idat)


def check_not_blank(path):
    """A screenshot shows something: many colours, and far from one colour all over."""
    with open(path, "rb") as f:
        (width, height, depth, colour, _, _, _), raw = png_pixels(f.read())
    assert depth == 8 and colour in (2, 6), f"{path}: unexpected PNG format"
    channels = 3 if colour == 2 else 4
    stride = width * channels + 1
    # Colours of every 7th pixel (the filter byte of each line is skipped; the
    # filtered values still differ only where the image does).
    samples = set()
    for y in range(0, height, 5):
        line = raw[y * stride + 1:(y + 1) * stride]
        for x in range(0, width * channels, channels * 7):
            samples.add(bytes(line[x:x + 3]))
    assert width >= 400 and height >= 300, f"{path}: {width}x{height}"
    assert len(samples) > 20, f"{path} looks blank ({len(samples)} colours sampled)"


class Run:
    def __init__(self, args):
        self.kelo = os.path.abspath(args.kelo)
        self.out = os.path.abspath(args.out)
        os.makedirs(self.out, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="kelo-console-")
        self.server = None
        self.driver = None

    def close(self):
        if self.driver:
            self.driver.quit()
        if self.server:
            self.server.terminate()
            try:
                self.server.wait(30)
            except subprocess.TimeoutExpired:
                self.server.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- the server --------------------------------------------------------
    def start_server(self):
        settings_dir = os.path.join(self.tmp, "dev")
        subprocess.run([self.kelo, "init-dev", settings_dir], check=True, stdout=subprocess.DEVNULL)
        self.settings = os.path.join(settings_dir, "settings.json")
        with open(os.path.join(settings_dir, "console-password")) as f:
            self.password = f.read().strip()
        self.ca = ssl.create_default_context(cafile=os.path.join(settings_dir, "ca.pem"))
        self.server = subprocess.Popen(
            [self.kelo, "serve", "--settings", self.settings, "--port", "0", "--log",
             os.path.join(self.out, "server.log")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.server.stdout.readline()
        assert line.startswith("listening on "), f"the server did not start: {line!r}"
        self.base = line.split()[-1]

    def api(self, path, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, headers={"Content-Type": content_type})
        try:
            with urllib.request.urlopen(request, context=self.ca, timeout=20) as answer:
                return answer.status, json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def upload(self, payload):
        sealed = subprocess.run([self.kelo, "des-encrypt", "--settings", self.settings],
                                input=json.dumps(payload), capture_output=True, text=True, check=True).stdout.strip()
        status, answer = self.api("/index.php?r=log/logs", json.dumps({"s": sealed}).encode(), "text/plain")
        assert status == 200, (status, answer)

    # ---- the browser -------------------------------------------------------
    def start_browser(self):
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("chromium", "/usr/bin/chromium")
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,800", "--ignore-certificate-errors",
                     "--user-data-dir=" + os.path.join(self.tmp, "profile")):
            options.add_argument(flag)
        service = Service(find_program("chromedriver", "/usr/bin/chromedriver"))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(30)

    def wait(self, what, condition, timeout=15):
        try:
            # The pages rebuild their tables as data comes: an element found a moment ago may be gone.
            return WebDriverWait(self.driver, timeout, poll_frequency=0.1,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(lambda d: condition())
        except TimeoutException:
            self.shot("failed-" + what.replace(" ", "-"))
            raise AssertionError("timed out waiting for " + what)

    def shot(self, name):
        path = os.path.join(self.out, name + ".png")
        self.driver.save_screenshot(path)
        return path

    # Read in one script call, so that a table rebuilt meanwhile is never read half.
    def text_of(self, css):
        return self.driver.execute_script(
            "var e = document.querySelector(arguments[0]); return e ? e.textContent : '';", css)

    def table_rows(self, table_id):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#' + arguments[0] + ' tbody tr'))"
            ".map(function (tr) { return Array.from(tr.cells).map(function (td) { return td.textContent; }); });",
            table_id)

    def log_in(self, password):
        self.driver.get(self.base + "/console")
        field = self.wait("the login form", lambda: self.driver.find_element(By.ID, "password"))
        field.send_keys(password)
        self.driver.find_element(By.ID, "login").click()

    # ---- the steps ---------------------------------------------------------
    def failed_login(self):
        self.log_in("not the password")
        self.wait("the refusal", lambda: "Wrong password" in self.text_of("#problem"))
        assert self.driver.find_elements(By.ID, "password"), "still the login form"
        check_not_blank(self.shot("login-failed"))
        # Without a session the pages stay shut.
        self.driver.get(self.base + "/console/orders")
        assert self.driver.find_elements(By.ID, "password"), "the orders page without logging in"

    def live_events(self):
        self.log_in(self.password)
        self.wait("the events page", lambda: self.driver.current_url.endswith("/console/events"))
        self.wait("the live stream", lambda: self.text_of("#status") == "Live")
        evil = "<img src=x onerror=\"window.pwned=1\"><script>window.pwned=2</script>"
        posted = time.monotonic()
        self.upload({"appid": "demo-app", "channel_id": "web", "uuid": "device-42", "machine_type": "x86_64",
                     "batch": "batch-console-1",
                     "log": [{"key": "level_up", "data": json.dumps({"level": 3, "note": evil}), "time": "1"}]})
        self.wait("the event", lambda: any("level_up" in r for r in self.table_rows("events")), timeout=10)
        print(f"the event appeared {time.monotonic() - posted:.2f} s after its upload was answered")
        assert self.table_rows("events")[0][1:] == ["demo-app", "web", "device-42", "level_up"], \
            self.table_rows("events")
        self.driver.find_element(By.CSS_SELECTOR, "#events tbody tr.event").click()
        detail = self.wait("the event's data", lambda: self.text_of("#events tr.expanded"))
        assert "batch-console-1" in detail and "level" in detail, detail
        # The script in the data is text on the page, never run or parsed as HTML.
        assert json.dumps(evil) in self.text_of("#events tr.expanded pre"), detail
        assert not self.driver.find_elements(By.CSS_SELECTOR, "#content img, #content script")
        assert self.driver.execute_script("return window.pwned === undefined")
        # Filters: a device that did not send it hides it; the chart counts it.
        self.driver.find_element(By.ID, "filter-device").send_keys("nobody")
        self.wait("the filter", lambda: not self.driver.find_elements(By.CSS_SELECTOR, "#events tbody tr.event"))
        self.driver.find_element(By.ID, "filter-device").clear()
        self.driver.find_element(By.ID, "filter-device").send_keys("device-4")
        self.wait("the filter cleared", lambda: self.driver.find_elements(By.CSS_SELECTOR, "#events tbody tr.event"))
        assert self.driver.find_elements(By.CSS_SELECTOR, "#chart rect.bar[height='90']"), "the chart's bar"
        self.upload({"appid": "demo-app", "channel_id": "web", "uuid": "device-42", "batch": "batch-console-2",
                     "log": [{"key": "shop_open", "data": "{}", "time": "2"},
                             {"key": "purchase", "data": "{\"gems\":60}", "time": "3"}]})
        self.wait("the second upload", lambda: len(self.table_rows("events")) >= 4)
        check_not_blank(self.shot("events"))

    def orders(self):
        status, player = self.api("/api/register", {"username": "<b>alice</b>", "password": "secret-alice"})
        assert status == 200, player
        status, order = self.api("/api/order", {"access_token": player["access_token"], "order_no": "GAME-1001",
                                                "amount": "6", "channel": "unionpay", "subject": "60 gems"})
        assert status == 200, order
        self.driver.get(self.base + "/console/orders")
        first = lambda: (self.table_rows("orders") or [[]])[0]
        self.wait("the order, made", lambda: "made" in first())
        assert first()[1:7] == ["<b>alice</b>", "GAME-1001", "unionpay", "6.00", "60 gems", "made"], first()
        check_not_blank(self.shot("order-made"))
        status, paid = self.api("/sandbox/unionpay/confirm", {"tn": order["tn"], "action": "confirm"})
        assert status == 200 and paid["result"] == "success", paid
        self.wait("the order, paid", lambda: "paid" in first())
        status, again = self.api("/api/order", {"access_token": player["access_token"], "order_no": "GAME-1001",
                                                "amount": "6", "channel": "alipay"})
        assert status == 409, again
        self.wait("the refusal", lambda: any("already_paid" in " ".join(r) for r in self.table_rows("refusals")))
        check_not_blank(self.shot("orders"))

    def players_and_packages(self):
        self.driver.get(self.base + "/console/players")
        self.wait("the players", lambda: any("<b>alice</b>" in r for r in self.table_rows("players")))
        assert not self.driver.find_elements(By.CSS_SELECTOR, "#content b")
        check_not_blank(self.shot("players"))
        with urllib.request.urlopen(self.base + "/template/cache.php?name=default", context=self.ca) as answer:
            assert answer.status == 200
        self.driver.get(self.base + "/console/packages")
        self.wait("the packages", lambda: any(r and r[0] == "default" and r[-1] == "1"
                                              for r in self.table_rows("packages")))
        check_not_blank(self.shot("packages"))

    def log_out(self):
        self.driver.get(self.base + "/console/events")
        self.wait("the logout button", lambda: self.driver.find_element(By.ID, "logout")).click()
        self.wait("the login form", lambda: self.driver.find_elements(By.ID, "password"))
        self.driver.get(self.base + "/console/players")
        assert self.driver.find_elements(By.ID, "password"), "a page after logging out"


    def drain_with_a_live_page(self):
        """SIGTERM while a live page streams: the stream ends and the server drains every connection."""
        self.log_in(self.password)
        self.wait("the live stream", lambda: self.text_of("#status") == "Live")
        self.server.terminate()
        assert self.server.wait(timeout=30) == 0, "the server did not stop cleanly"
        self.server = None
        with open(os.path.join(self.out, "server.log")) as f:
            drained = [json.loads(line)["note"] for line in f if '"note":"drained' in line]
        assert drained and drained[-1].endswith("connections left open: 0"), drained


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelo", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not find_program("chromium", "/usr/bin/chromium") or not find_program("chromedriver", "/usr/bin/chromedriver"):
        print("skipped: chromium and chromium-driver are not installed")
        return SKIP
    run = Run(args)
    try:
        run.start_server()
        run.start_browser()
        for step in (run.failed_login, run.live_events, run.orders, run.players_and_packages, run.log_out,
                     run.drain_with_a_live_page):
            print("step:", step.__name__, flush=True)
            step()
    finally:
        run.close()
    print("screenshots in", run.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
