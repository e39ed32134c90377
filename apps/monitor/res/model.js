// What the page knows about the monitor, kept apart from the page itself so that it can be
// reasoned about (and tested) without a browser.
//
// The monitor sends three kinds of message on a "system/<slug>" channel and tells them apart
// only by their members: a snapshot carries the racks and replaces everything known about the
// system, a device push carries "devices" (one device, only its changed properties, null for a
// property that lost its value), and a wiring push carries neither.

/** Natural order for property paths, so that "/awgs/2" sorts before "/awgs/10". */
const pathCollator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
export const comparePaths = (a, b) => pathCollator.compare(a, b);

/** The channel name of a system, as subscribe and unsubscribe requests name it. */
export const systemChannel = (slug) => `system/${slug}`;

/** A slot holds an instrument only when it names both a device type and a device id. */
export const isInstrumentSlot = (slot) =>
  typeof slot?.devtype === "string" && typeof slot?.devid === "string";

/** The systems of an overview payload, each {slug, racks}; anything malformed is dropped. */
export function readOverview(payload) {
  const systems = Array.isArray(payload?.systems) ? payload.systems : [];
  return systems
    .filter((s) => s && typeof s.slug === "string")
    .map((s) => ({ slug: s.slug, racks: readRacks(s.racks) }));
}

function readRacks(racks) {
  if (!Array.isArray(racks)) return [];
  return racks.map((rack) =>
    (Array.isArray(rack) ? rack : []).map((slot) => ({
      height: finitePositive(slot?.height),
      width: finitePositive(slot?.width),
      devtype: typeof slot?.devtype === "string" ? slot.devtype : undefined,
      devid: typeof slot?.devid === "string" ? slot.devid : undefined,
    })),
  );
}

// A slot of zero, negative or missing size would vanish or break the layout; it is drawn as
// one unit instead, which keeps it visible and clickable.
function finitePositive(value) {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 1;
}

function readDevice(raw) {
  const device = {
    reachable: raw?.reachable === true,
    connected: levelOf(raw?.connected),
    executing: levelOf(raw?.executing),
    props: new Map(),
  };
  mergeProps(device, raw?.props);
  return device;
}

// connected and executing are 0, 1 or 2; anything else is shown as unknown (null).
function levelOf(value) {
  return value === 0 || value === 1 || value === 2 ? value : null;
}

function mergeProps(device, props) {
  if (!props || typeof props !== "object") return [];
  const changed = [];
  for (const [path, value] of Object.entries(props)) {
    if (value === null) device.props.delete(path);
    else device.props.set(path, value);
    changed.push(path);
  }
  return changed;
}

/**
 * The state of one system. `apply` takes every message of its channel and answers what changed,
 * so that the page redraws only that.
 */
export class SystemState {
  constructor(slug) {
    this.slug = slug;
    /** True once the first snapshot has arrived; before that nothing below is meaningful. */
    this.loaded = false;
    this.racks = [];
    /** The stored wiring text, or null when none is stored. */
    this.wiring = null;
    /** Device id to {reachable, connected, executing, props: Map(path → value)}. */
    this.devices = new Map();
  }

  /**
   * Applies one message whose "type" is this system's channel. Returns
   * {kind: "snapshot"} | {kind: "device", devid, changed: [paths]} | {kind: "wiring"}, or null
   * when the message is not for this system or cannot be read.
   */
  apply(message) {
    const payload = message?.payload;
    const system = payload?.system;
    if (message?.type !== systemChannel(this.slug) || system?.slug !== this.slug) return null;

    if ("racks" in system) {
      this.racks = readRacks(system.racks);
      this.wiring = typeof system.wiring === "string" ? system.wiring : null;
      this.devices = new Map();
      // "devices" is null for a system without instruments.
      for (const [devid, raw] of Object.entries(payload.devices ?? {})) {
        this.devices.set(devid, readDevice(raw));
      }
      this.loaded = true;
      return { kind: "snapshot" };
    }

    if (payload.devices && typeof payload.devices === "object") {
      const [devid, raw] = Object.entries(payload.devices)[0] ?? [];
      if (devid === undefined || !raw) return null;
      return { kind: "device", devid, changed: this.#mergeDevice(devid, raw) };
    }

    if ("wiring" in system) {
      this.wiring = typeof system.wiring === "string" ? system.wiring : null;
      return { kind: "wiring" };
    }
    return null;
  }

  #mergeDevice(devid, raw) {
    const device = this.devices.get(devid) ?? readDevice({});
    this.devices.set(devid, device);
    device.reachable = raw.reachable === true;
    device.connected = levelOf(raw.connected);
    device.executing = levelOf(raw.executing);
    // An instrument that went out of reach has lost every value: the monitor resets it and
    // sends no nulls for the properties it clears.
    if (!device.reachable) {
      const cleared = [...device.props.keys()];
      device.props.clear();
      return cleared;
    }
    return mergeProps(device, raw.props);
  }

  /**
   * What needs an operator's eye, for the list of systems: instruments in error and instruments
   * out of reach. Null until the first snapshot has arrived.
   */
  trouble() {
    if (!this.loaded) return null;
    const counts = this.summary();
    return { errors: counts.errors, unreachable: counts.instruments - counts.reachable };
  }

  /** Counts over every instrument slot, for the system's summary line. */
  summary() {
    const counts = { instruments: 0, reachable: 0, running: 0, errors: 0 };
    for (const slot of this.racks.flat()) {
      if (!isInstrumentSlot(slot)) continue;
      counts.instruments += 1;
      const device = this.devices.get(slot.devid);
      if (!device?.reachable) continue;
      counts.reachable += 1;
      if (device.executing === 1) counts.running += 1;
      if (device.executing === 2) counts.errors += 1;
    }
    return counts;
  }
}

/**
 * Places the slots of one rack: in order, left to right, a new row whenever a slot does not
 * fit beside the ones before it, so that two half-width instruments share a row. The rack is
 * as wide as its widest slot. Units are those of the configuration; the caller scales them.
 * Returns {width, height, slots: [{slot, index, x, y, w, h}]}.
 */
export function layoutRack(rack) {
  const width = rack.reduce((widest, slot) => Math.max(widest, slot.width), 0);
  const placed = [];
  let x = 0;
  let rowTop = 0;
  let rowHeight = 0;
  const epsilon = 1e-9 * Math.max(1, width);
  rack.forEach((slot, index) => {
    if (x > 0 && x + slot.width > width + epsilon) {
      rowTop += rowHeight;
      x = 0;
      rowHeight = 0;
    }
    placed.push({ slot, index, x, y: rowTop, w: slot.width, h: slot.height });
    x += slot.width;
    rowHeight = Math.max(rowHeight, slot.height);
  });
  return { width, height: rowTop + rowHeight, slots: placed };
}

/**
 * The scales, in pixels per configuration unit, of the racks of one system: one for widths and
 * one for heights, each shared by all racks so that slots compare across racks. A slot's width
 * and height are in units of their own (a rack unit is no unit of width), so each axis is scaled
 * on its own: the widest rack is `width` pixels wide, and the tallest fits `maxHeight` as long
 * as the smallest slot stays between `minSlot` and `maxSlot` pixels high.
 */
export function rackScale(layouts, { width = 260, maxHeight = 560, minSlot = 34, maxSlot = 76 } = {}) {
  const widest = Math.max(0, ...layouts.map((l) => l.width));
  const tallest = Math.max(0, ...layouts.map((l) => l.height));
  const smallest = Math.min(Infinity, ...layouts.flatMap((l) => l.slots.map((p) => p.h)));
  if (widest === 0 || tallest === 0) return { x: 1, y: 1 };
  let y = maxHeight / tallest;
  y = Math.min(Math.max(y, minSlot / smallest), maxSlot / smallest);
  return { x: width / widest, y };
}

/**
 * Delays before reconnect attempts: doubling from `first` up to `max` milliseconds, each
 * spread by up to a fifth so that many pages do not come back in the same instant.
 */
export class Backoff {
  constructor({ first = 500, max = 15000, random = Math.random } = {}) {
    this.first = first;
    this.max = max;
    this.random = random;
    this.attempt = 0;
  }

  next() {
    const base = Math.min(this.max, this.first * 2 ** this.attempt);
    this.attempt += 1;
    return Math.round(base * (1 - 0.2 * this.random()));
  }

  reset() {
    this.attempt = 0;
  }
}

/** A property value as a short text for the table; `title` holds the full value. */
export function formatValue(value) {
  if (typeof value === "number") {
    if (Number.isInteger(value)) return { text: String(value), title: String(value) };
    // Seven significant digits are what a person compares at a glance; the title has them all.
    return { text: String(+value.toPrecision(7)), title: String(value) };
  }
  if (typeof value === "string") return { text: value, title: value };
  return { text: JSON.stringify(value), title: JSON.stringify(value) };
}

/** Checks a wiring text before it is stored: null when it is JSON, else the parser's words. */
export function wiringProblem(text) {
  if (text.trim() === "") return "The document is empty.";
  try {
    JSON.parse(text);
    return null;
  } catch (error) {
    return error.message;
  }
}

/** What the monitor's answer to a wiring request means for the person who asked. */
export function describeWiringAnswer(action, status, slug) {
  if (status === 200) return { ok: true, text: action === "delete" ? "Wiring removed." : action === "save" ? "Wiring saved." : "Wiring loaded." };
  if (status === 205) return { ok: true, text: "No wiring is stored for this system." };
  if (status === 403) {
    return { ok: false, text: `The monitor could not ${action === "delete" ? "remove" : "store"} the wiring (403 Forbidden): its wiring directory is missing or not writable.` };
  }
  if (status === 404) return { ok: false, text: `The monitor does not know the system “${slug}” (404 Not Found).` };
  if (status === 400) return { ok: false, text: "The monitor refused the document (400 Bad Request): it must be UTF-8 text." };
  if (status === 413) return { ok: false, text: "The document is too large for the monitor (413)." };
  return { ok: false, text: `The monitor answered ${status}.` };
}
