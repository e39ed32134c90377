// Browser test of the monitor's web application, run against a running monitor (which watches a
// simulated data server): headless Chromium loads the page the monitor serves and checks what a
// person would see.
//
// Environment:
//   MONITOR_URL          address of the monitor, e.g. http://127.0.0.1:9005/ ; without it the
//                        test is skipped
//   MONITOR_INSTRUMENTS  device ids, separated by commas, of every instrument the monitor's
//                        configurations name; each must appear in the racks of some system
//   MONITOR_SYSTEM       slug of the system whose wiring document the test stores (default: the
//                        first system of the overview); the document stored before is put back
//   MONITOR_ARTIFACTS    directory for the screenshots (default: build/browser-test below the
//                        repository root)
//   MONITOR_WAIT_MS      how long to wait for anything to appear, in milliseconds (default 30000)
//   CHROMIUM             the browser to drive (default /usr/bin/chromium)
//
// Run with `npm ci && node --test monitor.test.mjs` in this directory.

import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const env = process.env;
const url = env.MONITOR_URL ? new URL(env.MONITOR_URL) : null;
const instruments = (env.MONITOR_INSTRUMENTS ?? "").split(",").map((id) => id.trim()).filter(Boolean);
const artifacts = path.resolve(env.MONITOR_ARTIFACTS ?? path.join(here, "..", "..", "build", "browser-test"));
const waitMs = Number(env.MONITOR_WAIT_MS ?? 30000);

// Playwright adds --headless itself (headless: true) and a --user-data-dir for the profile that
// launchPersistentContext is given; the rest keeps the browser from reaching out on its own.
const browserFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const pageUrl = (slug) => new URL(slug === undefined ? "/" : `/#/${encodeURIComponent(slug)}`, url).href;
const wiringUrl = (slug) => new URL(`/${encodeURIComponent(slug)}/wiring`, url).href;

describe("monitor page", { skip: url ? false : "MONITOR_URL is not set" }, () => {
  let profile;
  let browser;
  /** Script errors of every page, checked after each test. */
  const pageErrors = [];

  before(async () => {
    assert.ok(instruments.length > 0, "MONITOR_INSTRUMENTS names no instrument");
    await mkdir(artifacts, { recursive: true });
    profile = await mkdtemp(path.join(tmpdir(), "monitor-browser-"));
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: env.CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      args: browserFlags,
      viewport: { width: 1440, height: 1000 },
    });
    browser.setDefaultTimeout(waitMs);
  });

  after(async () => {
    await browser?.close();
    if (profile) await rm(profile, { recursive: true, force: true });
  });

  async function openPage(slug) {
    const page = await browser.newPage();
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(pageUrl(slug));
    await page.locator('#conn[data-state="open"]').waitFor();
    return page;
  }

  /** Shows the system `slug` and waits until its snapshot is drawn. */
  async function showSystem(page, slug) {
    await page.evaluate((hash) => (location.hash = hash), `#/${encodeURIComponent(slug)}`);
    await page.waitForFunction(
      (wanted) => document.getElementById("system-title").textContent === wanted
        && !document.getElementById("system-view").hidden,
      slug,
    );
  }

  async function systemSlugs(page) {
    await page.locator("#systems a").first().waitFor();
    return page.locator("#systems a").evaluateAll((links) => links.map((a) => a.dataset.slug));
  }

  /** The slug of the system whose racks hold `devid`. */
  async function systemOf(page, devid) {
    for (const slug of await systemSlugs(page)) {
      await showSystem(page, slug);
      if ((await page.locator("button.slot").evaluateAll((slots, id) => slots.some((s) => s.dataset.devid === id), devid))) {
        return slug;
      }
    }
    assert.fail(`no system holds ${devid}`);
  }

  async function storedWiring(slug) {
    const response = await fetch(wiringUrl(slug));
    assert.ok(response.status === 200 || response.status === 205, `GET wiring answered ${response.status}`);
    return response.status === 200 ? response.text() : null;
  }

  test("every configured instrument appears in the racks of its system", async () => {
    const page = await openPage();
    const seen = new Set();
    for (const slug of await systemSlugs(page)) {
      await showSystem(page, slug);
      for (const devid of await page.locator("button.slot").evaluateAll((slots) => slots.map((s) => s.dataset.devid))) {
        seen.add(devid);
      }
    }
    const missing = instruments.filter((devid) => !seen.has(devid));
    assert.deepEqual(missing, [], `instruments not shown; the page shows ${[...seen].join(", ")}`);
    assert.deepEqual(pageErrors.splice(0), [], "script errors on the page");
    await page.close();
  });

  test("a change of an instrument's state appears without reloading the page", async () => {
    const page = await openPage();
    const devid = instruments[0];
    await systemOf(page, devid);
    const exactly = new RegExp(`^${devid.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
    await page.locator("button.slot").filter({ has: page.locator(".slot-id", { hasText: exactly }) }).first().click();
    await page.waitForFunction((id) => document.querySelector("#instrument h2")?.textContent === id, devid);

    // Everything the page shows of the system's instruments: their states and the property
    // table of the chosen one. A reload would drop the helper and the mark left on the window.
    await page.evaluate(() => {
      window.notReloaded = true;
      window.viewFingerprint = () => JSON.stringify([
        [...document.querySelectorAll("button.slot")].map((s) => [s.dataset.devid, s.dataset.reachable, s.dataset.connected, s.dataset.executing]),
        [...document.querySelectorAll("#instrument tbody tr")].map((row) => row.textContent),
      ]);
    });
    const before = await page.evaluate(() => window.viewFingerprint());
    await page.waitForFunction((previous) => window.viewFingerprint() !== previous, before, { polling: 250 });
    assert.equal(await page.evaluate(() => window.notReloaded), true, "the page was reloaded");

    await page.screenshot({ path: path.join(artifacts, "monitor.png"), fullPage: true });
    assert.deepEqual(pageErrors.splice(0), [], "script errors on the page");
    await page.close();
  });

  test("the list of systems shows each system's trouble as the system's header counts it", async () => {
    const page = await openPage();
    const marksAndHeader = () => page.evaluate(() => {
      const shown = document.getElementById("system-title").textContent;
      const link = [...document.querySelectorAll("#systems a")].find((a) => a.dataset.slug === shown);
      const [instruments, reachable, , errors] = [...document.querySelectorAll("#system-summary .n")]
        .map((n) => Number(n.textContent));
      return {
        list: { errors: Number(link.dataset.errors), unreachable: Number(link.dataset.unreachable) },
        header: { errors, unreachable: instruments - reachable },
        marks: [...link.querySelectorAll(".trouble span")].map((mark) => [mark.className, mark.textContent]),
      };
    });
    for (const slug of await systemSlugs(page)) {
      await showSystem(page, slug);
      const seen = await marksAndHeader();
      assert.deepEqual(seen.list, seen.header, `system ${slug}`);
      const expected = [["errors", seen.header.errors], ["unreachable", seen.header.unreachable]]
        .filter(([, n]) => n > 0)
        .map(([kind, n]) => [kind, String(n)]);
      assert.deepEqual(seen.marks, expected, `system ${slug}`);
    }
    // The instruments pass through their error state every few seconds: some entry of the list
    // shows it, whichever system is open.
    await page.locator('#systems a:not([data-errors="0"]) .trouble .errors').first().waitFor();
    assert.deepEqual(pageErrors.splice(0), [], "script errors on the page");
    await page.close();
  });

  test("a wiring document stored through the page reaches a second page", async () => {
    const first = await openPage();
    const slug = env.MONITOR_SYSTEM ?? (await systemSlugs(first))[0];
    assert.ok(slug !== undefined, "the monitor has no system");
    const original = await storedWiring(slug);
    const second = await openPage();
    try {
      await showSystem(first, slug);
      await showSystem(second, slug);
      const wiring = JSON.stringify({ links: [{ from: instruments[0], to: "patch panel", note: `browser test ${Date.now()}` }] }, null, 2);

      await first.locator("#wiring-text").fill(wiring);
      await first.locator("#wiring-save").click();
      await first.locator('#wiring-badge[data-state="stored"]').waitFor();
      // The monitor's push of the stored document can reach the page before the answer to its
      // request does: the badge then shows it stored while the status still says "Saving…".
      await first.locator("#wiring-status", { hasText: /wiring saved/i }).waitFor();

      // The second page was open all along: the monitor pushes the new document to it.
      await second.waitForFunction((text) => document.getElementById("wiring-text").value === text, wiring);
      assert.equal(await storedWiring(slug), wiring);

      // A page opened afterwards gets it with the system's snapshot.
      const third = await openPage(slug);
      await third.waitForFunction((text) => document.getElementById("wiring-text").value === text, wiring);
      await third.close();

      await second.screenshot({ path: path.join(artifacts, "monitor-wiring.png"), fullPage: true });
      assert.deepEqual(pageErrors.splice(0), [], "script errors on the page");
    } finally {
      await restoreWiring(slug, original);
      await first.close();
      await second.close();
    }
  });
});

async function restoreWiring(slug, original) {
  const response = original === null
    ? await fetch(wiringUrl(slug), { method: "DELETE" })
    : await fetch(wiringUrl(slug), { method: "POST", body: original, headers: { "Content-Type": "application/json" } });
  assert.equal(response.status, 200, "the wiring stored before the test could not be put back");
}
