#!/usr/bin/env python3
"""A real browser against a Tembrix web share: headless Chromium driven by Selenium.

    browser_check.py share URL DOWNLOADS SHOTS   opens the link, waits to be let in, takes the
                                                 page's screenshots, downloads every file and the
                                                 zip into DOWNLOADS; prints one name a line
    browser_check.py receive URL FILE MESSAGE SHOTS
                                                 sends FILE and MESSAGE through the upload form
    browser_check.py pin URL WRONG RIGHT SHOTS   the wrong PIN must be refused, the right one let in
    browser_check.py fetch URL PIN DOWNLOADS     types the PIN and downloads the first file (benches)

Screenshots: NAME-phone-light.png, -phone-dark, -desktop-light, -desktop-dark in SHOTS.
Exits non-zero with a message on the first thing that is not as it should be.
"""
import os
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.by import By

SIZES = {"phone": (390, 844), "desktop": (1280, 900)}


def browser(downloads=None):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + tempfile.mkdtemp(prefix="tb-chromium-")):
        options.add_argument(arg)
    if downloads:
        options.add_experimental_option("prefs", {
            "download.default_directory": downloads,
            "download.prompt_for_download": False,
            "safebrowsing.enabled": False,
        })
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    if downloads:
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def page_text(driver):
    # The page may be replaced while it is read (a form posted, a reload).
    try:
        return driver.find_element(By.TAG_NAME, "body").text
    except (NoSuchElementException, StaleElementReferenceException):
        return ""


def wait_for(driver, text, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if text in page_text(driver):
            return
        time.sleep(0.2)
    sys.exit(f"the page never said {text!r}; it said:\n{page_text(driver)}")


def screenshots(driver, shots, name):
    os.makedirs(shots, exist_ok=True)
    for size, (w, h) in SIZES.items():
        driver.set_window_size(w, h)
        for scheme in ("light", "dark"):
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                   {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": w, "height": h, "deviceScaleFactor": 1, "mobile": size == "phone"})
            time.sleep(0.2)
            driver.save_screenshot(os.path.join(shots, f"{name}-{size}-{scheme}.png"))
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def wait_downloads(folder, count, seconds=60):
    # Done when `count` files stand under their final names and none grew for a second.
    end = time.time() + seconds
    last = None
    while time.time() < end:
        entries = os.listdir(folder)
        names = sorted(n for n in entries if not n.endswith(".crdownload") and not n.startswith("."))
        sizes = [(n, os.path.getsize(os.path.join(folder, n))) for n in names]
        if len(names) >= count and not any(n.endswith(".crdownload") for n in entries) and sizes == last:
            return names
        last = sizes
        time.sleep(1)
    sys.exit(f"downloads did not finish: {os.listdir(folder)}")


def share(url, downloads, shots):
    driver = browser(downloads)
    try:
        driver.get(url)
        wait_for(driver, "shared with you")
        screenshots(driver, shots, "share")
        links = driver.find_elements(By.CSS_SELECTOR, "a.button[download]")
        expected = len(links)
        for link in links:
            link.click()
            time.sleep(0.3)
        for name in wait_downloads(downloads, expected):
            print(name)
    finally:
        driver.quit()


def receive(url, path, message, shots):
    driver = browser()
    try:
        driver.get(url)
        wait_for(driver, "Send to this device")
        screenshots(driver, shots, "receive")
        driver.find_element(By.ID, "files").send_keys(path)
        driver.find_element(By.ID, "message").send_keys(message)
        # The page's script (allowed by its own policy) lists the file, so the other device
        # asks before the bytes arrive.
        listed = driver.find_element(By.ID, "manifest").get_attribute("value")
        if f'"size":{os.path.getsize(path)}' not in listed:
            sys.exit(f"the page did not list the chosen file: {listed!r}")
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait_for(driver, "Sent.", 60)
        screenshots(driver, shots, "received")
    finally:
        driver.quit()


def pin(url, wrong, right, shots):
    driver = browser()
    try:
        driver.get(url)
        wait_for(driver, "Enter the PIN")
        screenshots(driver, shots, "pin")
        driver.find_element(By.ID, "pin").send_keys(wrong)
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait_for(driver, "Wrong PIN")
        screenshots(driver, shots, "pin-wrong")
        driver.find_element(By.ID, "pin").send_keys(right)
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait_for(driver, "shared with you")
    finally:
        driver.quit()


def fetch(url, code, downloads):
    driver = browser(downloads)
    try:
        driver.get(url)
        wait_for(driver, "Enter the PIN")
        driver.find_element(By.ID, "pin").send_keys(code)
        driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        wait_for(driver, "shared with you")
        driver.find_element(By.CSS_SELECTOR, "ul.files a.button[download]").click()
        for name in wait_downloads(downloads, 1, 600):
            print(name)
    finally:
        driver.quit()


if __name__ == "__main__":
    mode, rest = sys.argv[1], sys.argv[2:]
    {"share": share, "receive": receive, "pin": pin, "fetch": fetch}[mode](*rest)
