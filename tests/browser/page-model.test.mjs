// The page's model of the monitor's messages, without a browser: how snapshots and pushes
// combine, how racks are laid out, and how reconnects are spaced.

import assert from "node:assert/strict";
import { test } from "node:test";
import {
  Backoff,
  describeWiringAnswer,
  layoutRack,
  rackScale,
  readOverview,
  SystemState,
  wiringProblem,
} from "../../apps/monitor/res/model.js";

const snapshot = (devices, wiring = null) => ({
  type: "system/lab1",
  payload: {
    system: { slug: "lab1", racks: [[{ height: 1, width: 1, devtype: "HOLVA", devid: "dev1" }]], wiring },
    devices,
  },
});
const devicePush = (devid, device) => ({
  type: "system/lab1",
  payload: { system: { slug: "lab1" }, devices: { [devid]: device } },
});
const wiringPush = (wiring) => ({ type: "system/lab1", payload: { system: { slug: "lab1", wiring } } });

const reachable = (props) => ({ reachable: true, connected: 2, executing: 1, props });
const propsOf = (state, devid) => Object.fromEntries(state.devices.get(devid)?.props ?? []);

test("the three forms of a system message are told apart by their members", () => {
  const cases = [
    { name: "snapshot", message: snapshot(null), kind: "snapshot" },
    { name: "device push", message: devicePush("dev1", reachable({})), kind: "device" },
    { name: "wiring push", message: wiringPush("{}"), kind: "wiring" },
    { name: "wiring push removing the wiring", message: wiringPush(null), kind: "wiring" },
  ];
  for (const { name, message, kind } of cases) {
    const state = new SystemState("lab1");
    assert.equal(state.apply(message)?.kind, kind, name);
  }
});

test("messages of another system or of no known form change nothing", () => {
  const state = new SystemState("lab1");
  state.apply(snapshot({ dev1: reachable({ "/a": 1 }) }, "w"));
  const foreign = [
    { ...devicePush("dev1", reachable({ "/a": 2 })), type: "system/lab2" },
    { type: "system/lab1", payload: { system: { slug: "lab2" }, devices: { dev1: reachable({ "/a": 3 }) } } },
    { type: "system/lab1", payload: { system: { slug: "lab1" } } },
    { type: "system/lab1" },
    null,
  ];
  for (const message of foreign) {
    assert.equal(state.apply(message), null, JSON.stringify(message));
  }
  assert.deepEqual(propsOf(state, "dev1"), { "/a": 1 });
  assert.equal(state.wiring, "w");
});

test("a snapshot replaces everything known, and null devices mean none", () => {
  const state = new SystemState("lab1");
  state.apply(snapshot({ dev1: reachable({ "/a": 1 }), dev2: reachable({}) }, "old"));
  state.apply(snapshot({ dev1: { reachable: false, connected: 0, executing: 0, props: {} } }, null));
  assert.deepEqual([...state.devices.keys()], ["dev1"]);
  assert.deepEqual(propsOf(state, "dev1"), {});
  assert.equal(state.wiring, null);

  state.apply(snapshot(null, "{}"));
  assert.equal(state.devices.size, 0);
  assert.equal(state.wiring, "{}");
  assert.equal(state.loaded, true);
});

test("a device push merges its properties, and null removes one", () => {
  const state = new SystemState("lab1");
  state.apply(snapshot({ dev1: reachable({ "/a": 1, "/b": "x", "/c": 0.5 }) }));
  const change = state.apply(devicePush("dev1", { reachable: true, connected: 1, executing: 2, props: { "/a": 7, "/c": null, "/d": "" } }));
  assert.deepEqual(propsOf(state, "dev1"), { "/a": 7, "/b": "x", "/d": "" });
  assert.deepEqual(change, { kind: "device", devid: "dev1", changed: ["/a", "/c", "/d"] });
  const device = state.devices.get("dev1");
  assert.equal(device.connected, 1);
  assert.equal(device.executing, 2);
});

test("a device that goes out of reach loses every value, though its push names none", () => {
  const state = new SystemState("lab1");
  state.apply(snapshot({ dev1: reachable({ "/a": 1, "/b": 2 }) }));
  const change = state.apply(devicePush("dev1", { reachable: false, connected: 0, executing: 0, props: {} }));
  assert.deepEqual(propsOf(state, "dev1"), {});
  assert.deepEqual(change.changed.sort(), ["/a", "/b"]);
  assert.equal(state.devices.get("dev1").reachable, false);
});

test("levels outside 0, 1 and 2 are kept as unknown rather than shown as a level", () => {
  const state = new SystemState("lab1");
  state.apply(snapshot({ dev1: { reachable: true, connected: 3, executing: "1", props: {} } }));
  assert.equal(state.devices.get("dev1").connected, null);
  assert.equal(state.devices.get("dev1").executing, null);
});

test("the summary counts instruments by slot, and errors apart from running ones", () => {
  const state = new SystemState("lab1");
  state.apply({
    type: "system/lab1",
    payload: {
      system: {
        slug: "lab1",
        racks: [[
          { height: 1, width: 1, devtype: "A", devid: "d1" },
          { height: 1, width: 1, devtype: "A", devid: "d2" },
          { height: 1, width: 1, devtype: "A", devid: "d3" },
          { height: 1, width: 1, devtype: "A" },
          { height: 1, width: 1, devtype: "", devid: "d4" },
        ]],
        wiring: null,
      },
      devices: {
        d1: { reachable: true, connected: 2, executing: 1, props: {} },
        d2: { reachable: true, connected: 2, executing: 2, props: {} },
        d3: { reachable: false, connected: 0, executing: 0, props: {} },
      },
    },
  });
  assert.deepEqual(state.summary(), { instruments: 4, reachable: 2, running: 1, errors: 1 });
  // The list of systems shows the instruments in error and those out of reach.
  assert.deepEqual(state.trouble(), { errors: 1, unreachable: 2 });
  assert.equal(new SystemState("lab2").trouble(), null);
});

test("the overview keeps systems with a slug and gives unusable slot sizes one unit", () => {
  const systems = readOverview({
    systems: [
      { slug: "a", racks: [[{ height: 2, width: 0.5, devtype: "X", devid: "d" }, { height: 0, width: -1 }, { height: "3" }]] },
      { racks: [] },
      { slug: "b", racks: null },
      7,
    ],
  });
  assert.deepEqual(systems.map((s) => s.slug), ["a", "b"]);
  assert.deepEqual(systems[0].racks[0].map((s) => [s.height, s.width]), [[2, 0.5], [1, 1], [1, 1]]);
  assert.deepEqual(systems[1].racks, []);
  assert.deepEqual(readOverview(undefined), []);
});

test("slots fill a rack row by row, side by side while they fit", () => {
  const slot = (height, width) => ({ height, width });
  const cases = [
    { name: "full-width slots stack", rack: [slot(1, 1), slot(2, 1)], size: [1, 3], places: [[0, 0], [0, 1]] },
    { name: "two halves share a row", rack: [slot(1, 0.5), slot(1, 0.5), slot(1, 1)], size: [1, 2], places: [[0, 0], [0.5, 0], [0, 1]] },
    { name: "a row is as tall as its tallest slot", rack: [slot(1, 0.5), slot(3, 0.5), slot(1, 1)], size: [1, 4], places: [[0, 0], [0.5, 0], [0, 3]] },
    { name: "thirds that add up to a hair over the width", rack: [slot(1, 1 / 3), slot(1, 1 / 3), slot(1, 1 / 3), slot(1, 1)], size: [1, 2], places: [[0, 0], [1 / 3, 0], [2 / 3, 0], [0, 1]] },
    { name: "a slot wider than the space left starts a row", rack: [slot(1, 0.5), slot(1, 1)], size: [1, 2], places: [[0, 0], [0, 1]] },
    { name: "an empty rack", rack: [], size: [0, 0], places: [] },
  ];
  for (const { name, rack, size, places } of cases) {
    const layout = layoutRack(rack);
    assert.deepEqual([layout.width, layout.height], size, name);
    assert.deepEqual(layout.slots.map((p) => [p.x, p.y]), places, name);
  }
});

test("one scale per axis keeps racks comparable and the smallest slot readable", () => {
  const tall = layoutRack(Array.from({ length: 40 }, () => ({ height: 1, width: 1 })));
  const short = layoutRack([{ height: 2, width: 0.5 }]);
  const scale = rackScale([tall, short], { width: 200, maxHeight: 400, minSlot: 20, maxSlot: 60 });
  assert.equal(scale.x, 200);
  assert.equal(scale.y, 20, "40 one-unit slots in 400 pixels would be 10 high");
  assert.equal(rackScale([short], { width: 200, maxHeight: 400, minSlot: 20, maxSlot: 60 }).y, 30, "capped at 60 pixels for the 2-unit slot");
  assert.deepEqual(rackScale([]), { x: 1, y: 1 });
});

test("reconnect delays double up to a ceiling, start over after a success, and spread", () => {
  const none = new Backoff({ first: 100, max: 1000, random: () => 0 });
  assert.deepEqual([1, 2, 3, 4, 5, 6].map(() => none.next()), [100, 200, 400, 800, 1000, 1000]);
  none.reset();
  assert.equal(none.next(), 100);

  const most = new Backoff({ first: 100, max: 1000, random: () => 0.999 });
  assert.ok(most.next() >= 80);
});

test("a wiring document must be JSON before it is stored", () => {
  const cases = [
    { text: '{"links": []}', ok: true },
    { text: "[]", ok: true },
    { text: "", ok: false },
    { text: "   \n", ok: false },
    { text: '{"links": [', ok: false },
    { text: "{'single': 1}", ok: false },
  ];
  for (const { text, ok } of cases) {
    assert.equal(wiringProblem(text) === null, ok, JSON.stringify(text));
  }
});

test("the monitor's wiring answers become words a person can act on", () => {
  const cases = [
    { action: "save", status: 200, ok: true, words: /saved/ },
    { action: "delete", status: 200, ok: true, words: /removed/ },
    { action: "load", status: 205, ok: true, words: /No wiring/ },
    { action: "save", status: 403, ok: false, words: /could not store.*403/ },
    { action: "delete", status: 403, ok: false, words: /could not remove.*403/ },
    { action: "load", status: 404, ok: false, words: /“lab1”.*404/ },
    { action: "save", status: 500, ok: false, words: /500/ },
  ];
  for (const { action, status, ok, words } of cases) {
    const answer = describeWiringAnswer(action, status, "lab1");
    assert.equal(answer.ok, ok, `${action} ${status}`);
    assert.match(answer.text, words, `${action} ${status}`);
  }
});
