// The racks of a system drawn to scale, and the panel of the instrument chosen in them.

import { h, fill } from "/dom.js";
import { comparePaths, formatValue, isInstrumentSlot, layoutRack, rackScale } from "/model.js";

const connectionWords = ["none", "partial", "full"];
const executingWords = ["Idle", "Running", "Error"];

/** The reachable mark: a filled dot, or a ring when the instrument is out of reach. */
export const reachMark = (reachable) => h("i", { class: reachable ? "reach" : "reach off" });

/** Three bars, as many lit as the connection level (0 lights the first one grey). */
export const connectionMark = (level) =>
  h("span", { class: "bars", "data-level": level ?? "" }, h("i"), h("i"), h("i"));

/** Idle, Running or Error; executing 2 is the instrument reporting a severe error. */
export const executingMark = (level) =>
  level === null || level === undefined
    ? h("span", { class: "exec none" }, "—")
    : h("span", { class: "exec", "data-level": level }, executingWords[level]);

function describe(slot, device) {
  if (!device?.reachable) return `${slot.devtype} ${slot.devid}: unreachable`;
  const connection = connectionWords[device.connected] ?? "unknown";
  const executing = (executingWords[device.executing] ?? "unknown").toLowerCase();
  return `${slot.devtype} ${slot.devid}: reachable, connection ${connection}, ${executing}`;
}

/**
 * Draws every rack of `state` into `container`. Instruments are buttons that call
 * `onSelect(devid)`; slots without an instrument are drawn but do nothing.
 */
export function renderRacks(container, state, selected, onSelect) {
  const layouts = state.racks.map(layoutRack);
  container.parentElement.querySelector(".legend").hidden = layouts.length === 0;
  if (layouts.length === 0) {
    fill(container, h("p", { class: "placeholder" }, "This system has no racks."));
    return;
  }
  const scale = rackScale(layouts);
  fill(
    container,
    layouts.map((layout, r) =>
      h(
        "div",
        { class: "rack" },
        h("div", { class: "rack-name" }, `Rack ${r + 1}`),
        h(
          "div",
          { class: "rack-frame" },
          h(
            "div",
            { class: "rack-body", style: { width: `${layout.width * scale.x}px`, height: `${layout.height * scale.y}px` } },
            layout.slots.map((placed) => slotView(placed, scale, state, selected, onSelect)),
          ),
        ),
      ),
    ),
  );
}

function slotView(placed, scale, state, selected, onSelect) {
  const { slot } = placed;
  const heightPx = placed.h * scale.y;
  const style = {
    left: `${placed.x * scale.x + 1}px`,
    top: `${placed.y * scale.y + 1}px`,
    width: `${Math.max(placed.w * scale.x - 2, 4)}px`,
    height: `${Math.max(heightPx - 2, 4)}px`,
  };
  const compact = heightPx < 52;
  if (!isInstrumentSlot(slot)) {
    return h(
      "div",
      { class: `slot passive${compact ? " compact" : ""}`, style, title: "No instrument is configured in this slot" },
      slot.devtype ? h("span", { class: "slot-type" }, slot.devtype) : null,
      slot.devid ? h("span", { class: "slot-id" }, slot.devid) : null,
    );
  }
  const button = h("button", {
    type: "button",
    class: `slot${compact ? " compact" : ""}${slot.devid === selected ? " selected" : ""}`,
    style,
    "data-devid": slot.devid,
    onclick: () => onSelect(slot.devid),
  });
  paintSlot(button, slot, state.devices.get(slot.devid));
  return button;
}

// A tall slot shows the type with the executing state above the id with the connection; a
// short one puts everything on one line.
function paintSlot(button, slot, device) {
  const reachable = device?.reachable === true;
  button.dataset.reachable = String(reachable);
  button.dataset.connected = reachable ? String(device.connected ?? "") : "";
  button.dataset.executing = reachable ? String(device.executing ?? "") : "";
  button.title = describe(slot, device);
  const type = h("span", { class: "slot-type" }, slot.devtype || "untyped");
  const id = h("span", { class: "slot-id" }, slot.devid);
  const executing = reachable ? executingMark(device.executing) : h("span", { class: "exec none" }, "unreachable");
  const connection = reachable ? connectionMark(device.connected) : null;
  if (button.classList.contains("compact")) {
    fill(button, h("span", { class: "slot-line" }, reachMark(reachable), id, h("span", { class: "state" }, connection, executing)));
    return;
  }
  fill(
    button,
    h("span", { class: "slot-line" }, type, h("span", { class: "state" }, executing)),
    h("span", { class: "slot-line" }, reachMark(reachable), id, h("span", { class: "state" }, connection)),
  );
}

/** Repaints the slots of one instrument after a push (an id configured twice has two slots). */
export function repaintDevice(container, state, devid) {
  for (const button of container.querySelectorAll("button.slot")) {
    if (button.dataset.devid !== devid) continue;
    const slot = state.racks.flat().find((s) => s.devid === devid && isInstrumentSlot(s));
    if (slot) paintSlot(button, slot, state.devices.get(devid));
  }
}

/** Marks the chosen instrument's slots. */
export function markSelected(container, devid) {
  for (const button of container.querySelectorAll("button.slot")) {
    button.classList.toggle("selected", button.dataset.devid === devid);
  }
}

/**
 * The panel of one instrument: its three states and its property table, filtered by path.
 * The table keeps the filter while pushes arrive, and briefly marks the rows they changed.
 */
export class InstrumentPanel {
  constructor(root) {
    this.root = root;
    this.filter = "";
    this.devid = null;
  }

  /** Shows the instrument of `slot`, or a hint when none is chosen. */
  show(state, slot) {
    this.devid = slot?.devid ?? null;
    this.rows = null;
    if (!slot) {
      fill(
        this.root,
        h("h2", { class: "label" }, "Instrument"),
        h("p", { class: "placeholder" }, state.summary().instruments === 0
          ? "No instrument is configured in this system."
          : "Choose an instrument in a rack to see its state and properties."),
      );
      return;
    }
    this.facts = h("div", { class: "facts" });
    this.count = h("span", { class: "count" });
    this.body = h("tbody");
    this.empty = h("p", { class: "placeholder" });
    const search = h("input", {
      type: "search",
      placeholder: "Filter properties",
      "aria-label": "Filter properties",
      value: this.filter,
      oninput: (event) => {
        this.filter = event.target.value;
        this.#applyFilter();
      },
    });
    fill(
      this.root,
      h(
        "div",
        { class: "panel-head" },
        h("div", {}, h("div", { class: "devtype" }, slot.devtype), h("h2", {}, slot.devid)),
        this.facts,
      ),
      h("div", { class: "tools" }, search, this.count),
      h(
        "div",
        { class: "table-wrap" },
        h("table", { class: "props" }, h("thead", {}, h("tr", {}, h("th", {}, "Property"), h("th", {}, "Value"))), this.body),
      ),
      this.empty,
    );
    this.refresh(state, []);
  }

  /** Redraws the states and the table; `changed` lists the paths a push touched. */
  refresh(state, changed) {
    if (this.devid === null) return;
    const device = state.devices.get(this.devid);
    const reachable = device?.reachable === true;
    fill(
      this.facts,
      h("span", { class: "fact" }, reachMark(reachable), h("b", {}, reachable ? "Reachable" : "Unreachable")),
      h("span", { class: "fact" }, "Connection", connectionMark(reachable ? device.connected : null),
        h("b", {}, reachable ? (connectionWords[device.connected] ?? "unknown") : "—")),
      h("span", { class: `fact${reachable && device.executing === 2 ? " bad" : ""}` }, "Executing",
        h("b", {}, reachable ? (executingWords[device.executing] ?? "unknown") : "—")),
    );

    const paths = [...(device?.props.keys() ?? [])].sort(comparePaths);
    const rows = this.rows;
    if (rows && paths.length === rows.size && paths.every((path) => rows.has(path))) {
      // Same properties as drawn: touch only the changed cells, so that a selection or the
      // scroll position in the table survives the pushes.
      for (const path of changed) {
        const row = rows.get(path);
        if (!row) continue;
        showValue(row.cells[1], device.props.get(path));
        flash(row);
      }
    } else {
      const fresh = new Set(changed);
      this.rows = new Map();
      fill(
        this.body,
        paths.map((path) => {
          const row = h("tr", { "data-path": path }, h("td", { class: "path" }, path), h("td", { class: "value" }));
          showValue(row.cells[1], device.props.get(path));
          if (fresh.has(path)) flash(row);
          this.rows.set(path, row);
          return row;
        }),
      );
    }
    this.total = paths.length;
    this.reachable = reachable;
    this.#applyFilter();
  }

  #applyFilter() {
    const needle = this.filter.trim().toLowerCase();
    let shown = 0;
    for (const row of this.body.rows) {
      const visible = needle === "" || row.dataset.path.toLowerCase().includes(needle);
      row.hidden = !visible;
      if (visible) shown += 1;
    }
    this.count.textContent = needle === "" ? `${this.total} properties` : `${shown} of ${this.total} properties`;
    this.body.closest(".table-wrap").hidden = this.total === 0;
    this.empty.hidden = this.total !== 0;
    this.empty.textContent = this.reachable
      ? "The instrument has reported no property values yet."
      : "The instrument is out of reach; its values return when it is reachable again.";
  }
}

function showValue(cell, value) {
  const { text, title } = formatValue(value);
  cell.title = title;
  fill(cell, text === "" ? h("span", { class: "empty" }, "(empty)") : text);
}

// Restarts the row's highlight, also when the previous one has not faded yet.
function flash(row) {
  row.classList.remove("changed");
  void row.offsetWidth;
  row.classList.add("changed");
}
