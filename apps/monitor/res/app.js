// The monitor's page: the list of systems with each one's trouble at a glance, the chosen
// system's racks with the live state of every instrument, the chosen instrument's properties and
// the system's wiring document. The page holds every system's channel, so that the list can say
// where instruments are in error or out of reach without opening each system.
// The address keeps the choice ("#/<slug>/<device id>"), so a reload or a shared link shows
// the same view.

import { MonitorChannel } from "/channel.js";
import { byId, fill, h } from "/dom.js";
import { isInstrumentSlot, readOverview, SystemState, systemChannel } from "/model.js";
import { InstrumentPanel, markSelected, renderRacks, repaintDevice } from "/racks.js";
import { WiringEditor } from "/wiring.js";

const view = {
  conn: byId("conn"),
  connText: byId("conn-text"),
  retry: byId("conn-retry"),
  systems: byId("systems"),
  systemsEmpty: byId("systems-empty"),
  title: byId("system-title"),
  summary: byId("system-summary"),
  notice: byId("notice"),
  system: byId("system-view"),
  racks: byId("racks"),
};

const page = {
  /** Systems of the overview, null until it has arrived. */
  systems: null,
  /** Slug to the SystemState of every system of the overview. */
  states: new Map(),
  /** The shown system (one of `states`), or null. */
  system: null,
  /** Device id of the chosen instrument, or null. */
  selected: null,
};

const panel = new InstrumentPanel(byId("instrument"));
const wiring = new WiringEditor();
const channel = new MonitorChannel({
  url: `${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ws`,
  onMessage: receive,
  onStatus: showConnection,
});

// ---- address ---------------------------------------------------------------------------------

function readAddress() {
  const parts = location.hash.replace(/^#\/?/, "").split("/");
  const decode = (part) => {
    try {
      return decodeURIComponent(part);
    } catch {
      return part;
    }
  };
  return { slug: parts[0] ? decode(parts[0]) : null, devid: parts[1] ? decode(parts[1]) : null };
}

function writeAddress(slug, devid) {
  const hash = `#/${encodeURIComponent(slug)}${devid ? `/${encodeURIComponent(devid)}` : ""}`;
  if (location.hash !== hash) history.replaceState(null, "", hash);
}

function route() {
  if (page.systems === null) return;
  const { slug, devid } = readAddress();
  if (page.systems.length === 0) {
    showSystem(null);
    return;
  }
  const known = page.systems.find((s) => s.slug === slug);
  if (slug !== null && !known) {
    showSystem(null);
    say(`No system “${slug}” is configured. Choose one from the list.`);
    return;
  }
  showSystem(known ?? page.systems[0]);
  if (devid !== null) select(devid);
}

// ---- messages from the monitor ---------------------------------------------------------------

function receive(message) {
  if (message?.type === "overview") {
    page.systems = readOverview(message.payload);
    holdSystems();
    drawSystems();
    route();
    return;
  }
  if (message?.type === "error") {
    reportError(message);
    return;
  }
  const state = typeof message?.type === "string" ? page.states.get(message.type.slice("system/".length)) : undefined;
  const change = state?.apply(message);
  if (!change) return;
  if (change.kind !== "wiring") drawTrouble(state);
  if (state !== page.system) return;
  if (change.kind === "snapshot") drawSystem();
  else if (change.kind === "device") drawDevice(change.devid, change.changed);
  else wiring.storedChanged(page.system.wiring);
}

function reportError(message) {
  const code = message.payload?.code;
  const text = typeof message.payload?.error === "string" ? message.payload.error : "unknown error";
  const channels = channel.channelsOf(message.meta?.tag) ?? [];
  if (code === 1302) {
    // An unknown slug matters only for the system still shown; a request for one the page has
    // left since (the overview after a reconnect no longer listed it) needs no second word.
    if (page.system && channels.includes(systemChannel(page.system.slug))) {
      say(`The monitor no longer knows the system “${page.system.slug}”.`, true);
    }
    return;
  }
  const debug = typeof message.payload?.debug === "string" ? ` (${message.payload.debug})` : "";
  say(`The monitor refused a request: ${text}${debug} [${code}]`, true);
}

// ---- connection ------------------------------------------------------------------------------

let countdown = null;

function showConnection(status) {
  clearInterval(countdown);
  view.conn.dataset.state = status.state;
  view.retry.hidden = status.state !== "waiting";
  if (status.state === "open") {
    view.connText.textContent = "Live";
    return;
  }
  // Whatever is shown may be out of date until the fresh snapshot arrives.
  view.system.classList.add("stale");
  if (status.state === "connecting") {
    view.connText.textContent = "Connecting…";
    return;
  }
  const tick = () => {
    const seconds = Math.max(0, Math.ceil((status.retryAt - Date.now()) / 1000));
    view.connText.textContent = `${status.reason} Reconnecting in ${seconds} s.`;
  };
  tick();
  countdown = setInterval(tick, 1000);
}

view.retry.addEventListener("click", () => channel.retryNow());

// ---- drawing ---------------------------------------------------------------------------------

function say(text, bad = false) {
  view.notice.hidden = text === "";
  view.notice.textContent = text;
  view.notice.classList.toggle("bad", bad);
}

// Subscribes to every system of the overview and drops the ones it no longer lists.
function holdSystems() {
  const slugs = new Set(page.systems.map((system) => system.slug));
  for (const slug of [...page.states.keys()]) {
    if (slugs.has(slug)) continue;
    channel.unsubscribe(systemChannel(slug));
    page.states.delete(slug);
  }
  for (const slug of slugs) {
    if (page.states.has(slug)) continue;
    page.states.set(slug, new SystemState(slug));
    channel.subscribe(systemChannel(slug));
  }
}

function drawSystems() {
  view.systemsEmpty.hidden = page.systems.length !== 0;
  fill(
    view.systems,
    page.systems.map((system) => {
      const count = system.racks.flat().filter(isInstrumentSlot).length;
      return h(
        "li",
        {},
        h(
          "a",
          { href: `#/${encodeURIComponent(system.slug)}`, "data-slug": system.slug },
          h("span", { class: "name" }, system.slug),
          h("span", { class: "trouble" }),
          h("span", { class: "count" }, count === 1 ? "1 instrument" : `${count} instruments`),
        ),
      );
    }),
  );
  for (const state of page.states.values()) drawTrouble(state);
  markCurrentSystem();
  if (page.systems.length === 0) {
    view.title.textContent = "No systems";
    say("The monitor was started without system configurations.");
  }
}

// The list entry's marks: instruments in error and instruments out of reach, as the header of
// the system counts them; nothing while all is well or before the first snapshot.
function drawTrouble(state) {
  const link = [...view.systems.querySelectorAll("a")].find((a) => a.dataset.slug === state.slug);
  const marks = link?.querySelector(".trouble");
  if (!marks) return;
  const trouble = state.trouble();
  const mark = (n, kind, words) => (n > 0 ? h("span", { class: kind, title: `${n} ${words}` }, n) : null);
  fill(
    marks,
    trouble && mark(trouble.errors, "errors", "in error"),
    trouble && mark(trouble.unreachable, "unreachable", "unreachable"),
  );
  link.dataset.errors = String(trouble?.errors ?? 0);
  link.dataset.unreachable = String(trouble?.unreachable ?? 0);
}

function markCurrentSystem() {
  for (const link of view.systems.querySelectorAll("a")) {
    if (link.dataset.slug === page.system?.slug) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
}

function showSystem(system) {
  const slug = system?.slug ?? null;
  if (page.system?.slug === slug && slug !== null) return;
  page.system = slug === null ? null : page.states.get(slug) ?? null;
  page.selected = null;
  say("");
  markCurrentSystem();
  view.system.hidden = true;
  fill(view.summary);
  if (slug === null) {
    view.title.textContent = page.systems?.length ? "Choose a system" : "No systems";
    document.title = "Instrument monitor";
    return;
  }
  writeAddress(slug, null);
  view.title.textContent = slug;
  document.title = `${slug} · Instrument monitor`;
  if (page.system.loaded) {
    // The page holds every system: a switch shows at once what it already knows.
    drawSystem();
    return;
  }
  fill(view.summary, h("span", {}, "Loading…"));
}

function select(devid) {
  const state = page.system;
  if (!state) return;
  page.selected = devid;
  if (!state.loaded) return;
  const slot = state.racks.flat().find((s) => isInstrumentSlot(s) && s.devid === devid) ?? null;
  markSelected(view.racks, slot ? devid : null);
  panel.show(state, slot);
  writeAddress(state.slug, slot ? devid : null);
}

function drawSystem() {
  const state = page.system;
  const firstSnapshot = view.system.hidden;
  view.system.hidden = false;
  view.system.classList.remove("stale");
  if (firstSnapshot) wiring.open(state.slug, state.wiring);
  else wiring.storedChanged(state.wiring);
  renderRacks(view.racks, state, page.selected, select);
  const first = state.racks.flat().find(isInstrumentSlot);
  select(page.selected ?? first?.devid ?? null);
  drawSummary();
}

function drawDevice(devid, changed) {
  repaintDevice(view.racks, page.system, devid);
  if (devid === page.selected) panel.refresh(page.system, changed);
  drawSummary();
}

function drawSummary() {
  const counts = page.system.summary();
  const item = (n, words, bad = false) =>
    h("span", { class: bad && n > 0 ? "bad" : null }, h("span", { class: "n" }, n), ` ${words}`);
  fill(
    view.summary,
    item(counts.instruments, counts.instruments === 1 ? "instrument" : "instruments"),
    item(counts.reachable, "reachable"),
    item(counts.running, "running"),
    item(counts.errors, counts.errors === 1 ? "in error" : "in error", true),
  );
  document.title = `${counts.errors > 0 ? "⚠ " : ""}${page.system.slug} · Instrument monitor`;
}

window.addEventListener("hashchange", route);
window.addEventListener("beforeunload", (event) => {
  if (wiring.hasUnsavedEdits()) event.preventDefault();
});
channel.subscribe("overview");
channel.start();
