// The HTML report's behaviour: reads the run's data from the page's JSON block, draws the
// timeline on a canvas (NM states, NM PDU ticks, bus load, markers, expectation flags),
// zooms and pans it by wheel, drag and keyboard, explains what is under the pointer, and
// pages through a filtered frame table. Plain JavaScript, nothing fetched.
(function () {
  "use strict";

  const data = JSON.parse(document.getElementById("report-data").textContent);
  const timeline = document.getElementById("timeline");
  const plot = document.getElementById("plot");
  const canvas = document.getElementById("timeline-canvas");
  const tooltip = document.getElementById("tooltip");
  const labels = document.getElementById("lane-labels");

  const STATE_NAMES = ["", "bus-sleep", "prepare-bus-sleep", "ready-sleep", "normal-operation",
    "repeat-message"];
  const rootStyle = getComputedStyle(document.documentElement);
  const STATE_COLOURS = STATE_NAMES.map(
    (name) => (name ? rootStyle.getPropertyValue("--" + name).trim() : "#000"));
  const CAUSE_COLOUR = "#455a64";
  const IL_ACTIVE_COLOUR = "#ef6c00";
  const IL_IDLE_COLOUR = "#b0bec5";
  const MARKER_COLOURS = ["#d81b60", "#5e35b1", "#00897b", "#6d4c41", "#f4511e", "#c62828",
    "#78909c"];
  const OUTCOME_COLOURS = {
    passed: rootStyle.getPropertyValue("--passed").trim(),
    failed: rootStyle.getPropertyValue("--failed").trim(),
    skipped: rootStyle.getPropertyValue("--skipped").trim(),
  };
  const PAGE_ROWS = 100;
  const HOVER_PX = 5;

  // ---- time text -------------------------------------------------------------------

  // Seconds exact to the nanosecond, at least minDecimals (3) decimals: 15000264000 ->
  // "15.000264".
  function seconds(ns, minDecimals) {
    const negative = ns < 0;
    const whole = Math.floor(Math.abs(ns) / 1e9);
    let fraction = String(Math.round(Math.abs(ns) - whole * 1e9)).padStart(9, "0");
    fraction = fraction.replace(/0+$/, "").padEnd(minDecimals || 3, "0");
    return (negative ? "-" : "") + whole + "." + fraction;
  }

  function duration(ns) {
    if (ns >= 3600e9) {
      const h = Math.floor(ns / 3600e9);
      const m = Math.floor((ns - h * 3600e9) / 60e9);
      return h + " h " + String(m).padStart(2, "0") + " min";
    }
    if (ns >= 1e9) return +(ns / 1e9).toPrecision(4) + " s";
    if (ns >= 1e6) return +(ns / 1e6).toPrecision(4) + " ms";
    return +(ns / 1e3).toPrecision(4) + " µs";
  }

  function hex(value, digits) {
    return "0x" + value.toString(16).toUpperCase().padStart(digits, "0");
  }

  function spacedHex(text) {
    return text.replace(/(..)(?!$)/g, "$1 ");
  }

  // ---- the data, decoded once ------------------------------------------------------

  function undelta(deltas) {
    const out = new Float64Array(deltas.length);
    let t = 0;
    for (let i = 0; i < deltas.length; ++i) {
      t += deltas[i];
      out[i] = t;
    }
    return out;
  }

  // First index with times[i] >= t.
  function lowerBound(times, t) {
    let lo = 0;
    let hi = times.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (times[mid] < t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Levels of a binned series: level 0 the buckets as written (time of the first event),
  // each further level four times wider, built by merging, until a few hundred are left.
  function buildLevels(series) {
    const times = undelta(series.t);
    const levels = [{
      width: series.width, start: times, count: series.n, sum: series.sum || null,
      exact: true,
    }];
    let width = series.width;
    let prevStart = times;
    let prevCount = series.n;
    let prevSum = series.sum || null;
    while (prevStart.length > 256) {
      width *= 4;
      const start = [];
      const count = [];
      const sum = prevSum ? [] : null;
      for (let i = 0; i < prevStart.length; ++i) {
        const bucketStart = Math.floor(prevStart[i] / width) * width;
        if (start.length && start[start.length - 1] === bucketStart) {
          count[count.length - 1] += prevCount[i];
          if (sum) sum[sum.length - 1] += prevSum[i];
        } else {
          start.push(bucketStart);
          count.push(prevCount[i]);
          if (sum) sum.push(prevSum[i]);
        }
      }
      levels.push({ width, start: Float64Array.from(start), count, sum, exact: false });
      prevStart = levels[levels.length - 1].start;
      prevCount = count;
      prevSum = sum;
    }
    return levels;
  }

  // The coarsest level whose buckets are no wider than a pixel.
  function levelFor(levels, nsPerPx) {
    let chosen = levels[0];
    for (const level of levels) {
      if (level.width <= nsPerPx) chosen = level;
    }
    return chosen;
  }

  const endNs = Math.max(data.endNs, 1e6);
  const nodes = data.nodes.map((node, index) => ({
    index, name: node.name, bus: node.bus, pdus: node.pdus, levels: buildLevels(node.pdus),
    ids: node.pdus.id, bytes: node.pdus.d, segStart: [], segState: [],
  }));
  const buses = data.buses.map((bus, index) => ({
    index, name: bus.name, bitRate: bus.bitRate, nmBase: bus.nmBase, nmCount: bus.nmCount,
    nmExtended: bus.nmExtended, load: bus.load, levels: buildLevels(bus.load),
  }));

  // State segments per node: the first change's "from" holds from 0 on.
  for (let i = 0; i + 3 < data.states.length; i += 4) {
    const node = nodes[data.states[i]];
    if (!node) continue;
    if (node.segStart.length === 0) {
      node.segStart.push(0);
      node.segState.push(data.states[i + 2]);
    }
    node.segStart.push(data.states[i + 1]);
    node.segState.push(data.states[i + 3]);
  }
  for (const node of nodes) {
    if (node.segStart.length === 0) {
      node.segStart.push(0);
      node.segState.push(1);
    }
    node.segStart = Float64Array.from(node.segStart);
  }
  const causeLinks = attachCauses();

  // ---- causes of state changes ---------------------------------------------------------
  // Each known cause goes with the segment its change starts (node.segCause, for the
  // hover) and becomes a link: the change's time, its node and where the cause is drawn
  // (to: a node's lane, -1 the node's own, -2 - bus a bus's lane).
  function attachCauses() {
    const causes = data.causes || { i: [], to: [], text: [] };
    const changes = new Map();
    for (const node of nodes) node.segCause = [];
    const seen = new Array(nodes.length).fill(0);
    for (let s = 0, c = 0; s * 4 + 3 < data.states.length; ++s) {
      const node = nodes[data.states[s * 4]];
      if (!node) continue;
      seen[node.index] += 1;
      changes.set(s, seen[node.index]);
      while (c < causes.i.length && causes.i[c] < s) ++c;
      if (c < causes.i.length && causes.i[c] === s) node.segCause[seen[node.index]] = causes.text[c];
    }
    const links = { t: [], node: [], to: [] };
    for (let c = 0; c < causes.i.length; ++c) {
      const s = causes.i[c];
      if (!changes.has(s)) continue;
      links.t.push(data.states[s * 4 + 1]);
      links.node.push(data.states[s * 4]);
      links.to.push(causes.to[c]);
    }
    links.t = Float64Array.from(links.t);
    return links;
  }

  // The interaction layers' activity per node: [start times, active flags] for its lane.
  const ilActivity = nodes.map(() => ({ t: [], active: [] }));
  for (let i = 0; data.ilActivity && i + 2 < data.ilActivity.length; i += 3) {
    const lane = ilActivity[data.ilActivity[i]];
    if (!lane) continue;
    lane.t.push(data.ilActivity[i + 1]);
    lane.active.push(data.ilActivity[i + 2] === 1);
  }
  for (const lane of ilActivity) lane.t = Float64Array.from(lane.t);

  // A thin band under each node's state bar: the layer active or idle.
  function drawIlBands(ctx) {
    for (const row of rows) {
      if (row.kind !== "node") continue;
      const lane = ilActivity[row.item.index];
      const first = Math.max(0, lowerBound(lane.t, view.start) - 1);
      for (let i = first; i < lane.t.length && lane.t[i] < view.end; ++i) {
        const s = Math.max(lane.t[i], view.start);
        const e = Math.min(i + 1 < lane.t.length ? lane.t[i + 1] : endNs, view.end);
        if (e < s) continue;
        ctx.fillStyle = lane.active[i] ? IL_ACTIVE_COLOUR : IL_IDLE_COLOUR;
        ctx.fillRect(xOf(s), row.y + NODE_BAR[1] + 0.5, Math.max(1, xOf(e) - xOf(s)), 1.5);
      }
    }
  }

  // The layer's activity at t, for the hover; "" for a node without one.
  function ilActivityLine(node, t) {
    const lane = ilActivity[node.index];
    const i = lowerBound(lane.t, t + 1) - 1;
    if (i < 0) return "";
    const end = i + 1 < lane.t.length ? lane.t[i + 1] : endNs;
    return "interaction layer " + (lane.active[i] ? "active" : "idle") + " from " +
      seconds(lane.t[i]) + " s to " + seconds(end) + " s";
  }

  function drawCauseLinks(ctx) {
    const rowOfNode = new Map();
    const rowOfBus = new Map();
    for (const row of rows) {
      if (row.kind === "node") rowOfNode.set(row.item.index, row);
      else if (row.kind === "bus") rowOfBus.set(row.item.index, row);
    }
    ctx.save();
    ctx.strokeStyle = CAUSE_COLOUR;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let i = lowerBound(causeLinks.t, view.start); i < causeLinks.t.length &&
      causeLinks.t[i] <= view.end; ++i) {
      const row = rowOfNode.get(causeLinks.node[i]);
      if (!row) continue;
      const x = Math.round(xOf(causeLinks.t[i])) + 0.5;
      const to = causeLinks.to[i];
      const target = to >= 0 ? rowOfNode.get(to) : to <= -2 ? rowOfBus.get(-2 - to) : null;
      let y0 = row.y + (NODE_BAR[0] + NODE_BAR[1]) / 2;
      let y1 = row.y + NODE_BAR[0] - 3;
      if (target) {
        y1 = target.y + (target.kind === "node" ? NODE_TICKS[1] : (BUS_MARKS[0] + BUS_MARKS[1]) / 2);
        y0 = y1 < row.y ? row.y + NODE_BAR[0] : row.y + NODE_BAR[1];
      }
      ctx.moveTo(x, y0);
      ctx.lineTo(x, y1);
    }
    ctx.stroke();
    ctx.restore();
  }

  const markers = data.markers.map((kind, index) => ({
    index, name: kind.kind, t: undelta(kind.t), lane: kind.lane, text: kind.text,
    later: kind.later, laterLevels: buildLevels(kind.later), colour: MARKER_COLOURS[index],
  }));
  // Kinds drawn on a node's lane and kinds drawn on a bus's lane.
  const BUS_MARKERS = new Set(["outside frame", "test control"]);

  const frames = {
    total: data.frames.total, first: data.frames.first, t: undelta(data.frames.t),
    bus: data.frames.bus, id: data.frames.id, src: data.frames.src, flags: data.frames.flags,
    d: data.frames.d,
  };

  // ---- NM PDU fields by the layout --------------------------------------------------

  function decodePdu(bytesHex) {
    const layout = data.layout;
    const bytes = [];
    for (let i = 0; i + 1 < bytesHex.length; i += 2) bytes.push(parseInt(bytesHex.substr(i, 2), 16));
    const size = Math.min(bytes.length, layout.length);
    const out = { bytes };
    out.nodeId = layout.nodeIdPosition < size ? bytes[layout.nodeIdPosition] : null;
    out.cbv = layout.cbvPosition < size ? bytes[layout.cbvPosition] : null;
    out.userData = layout.userDataStart < size ? bytes.slice(layout.userDataStart, size) : [];
    return out;
  }

  function pduLines(node, i) {
    const layout = data.layout;
    const bus = buses[node.bus];
    const pdu = decodePdu(node.bytes[i]);
    const lines = [];
    lines.push("NM PDU at " + seconds(node.levels[0].start[i]) + " s");
    lines.push("source node  " + node.name + (pdu.nodeId === null
      ? (layout.nodeIdPosition < layout.length ? ", node id not in the frame"
        : ", the layout has no node id")
      : ", node id " + hex(pdu.nodeId, 2) + " (byte " + layout.nodeIdPosition + ")"));
    lines.push("identifier   " + hex(node.ids[i], bus && bus.nmExtended ? 8 : 3) +
      ", " + pdu.bytes.length + " bytes: " + (spacedHex(node.bytes[i]) || "none"));
    if (pdu.cbv === null) {
      lines.push("CBV          " + (layout.cbvPosition < layout.length ? "not in the frame"
        : "the layout has no control bit vector"));
    } else {
      lines.push("CBV          " + hex(pdu.cbv, 2) + " (byte " + layout.cbvPosition + ")");
      lines.push("  bit 0 repeat message request: " + (pdu.cbv & 1));
      const others = [];
      for (let bit = 1; bit < 8; ++bit) if (pdu.cbv & (1 << bit)) others.push(bit);
      lines.push("  bits 1-7 (not interpreted): " + (others.length ? "set " + others.join(", ")
        : "none set"));
    }
    lines.push("user data    " + (pdu.userData.length
      ? pdu.userData.map((b) => hex(b, 2).slice(2)).join(" ") + " (from byte " + layout.userDataStart + ")"
      : "none"));
    const count = node.levels[0].count[i];
    if (count > 1) {
      lines.push("first of " + count + " NM PDUs of " + node.name + " within " +
        duration(node.pdus.width) + " (the report keeps one per bucket)");
    }
    return lines;
  }

  // ---- lanes ------------------------------------------------------------------------

  const AXIS_H = 28;
  const BUS_H = 46;
  const NODE_H = 40;
  const rows = [];
  function addRow(kind, item, height, label, cssClass) {
    const y = rows.length ? rows[rows.length - 1].y + rows[rows.length - 1].h : 0;
    rows.push({ kind, item, y, h: height });
    const div = document.createElement("div");
    div.className = "lane-label " + cssClass;
    div.style.height = height + "px";
    div.textContent = label;
    div.title = label;
    if (item) div.dataset.name = item.name;
    div.dataset.kind = kind;
    labels.appendChild(div);
    return div;
  }
  // Its text follows the unit the axis shows (render sets it).
  const axisLabel = addRow("axis", null, AXIS_H, "time (s)", "axis");
  const placed = new Set();
  for (const bus of buses) {
    addRow("bus", bus, BUS_H, bus.name + " load", "bus");
    for (const node of nodes) {
      if (node.bus === bus.index) {
        addRow("node", node, NODE_H, node.name, "node");
        placed.add(node.index);
      }
    }
  }
  for (const node of nodes) if (!placed.has(node.index)) addRow("node", node, NODE_H, node.name, "node");
  const totalHeight = rows[rows.length - 1].y + rows[rows.length - 1].h;
  timeline.dataset.lanes = String(nodes.length);
  timeline.dataset.busLanes = String(buses.length);

  // Parts of a lane, as offsets from its top.
  const NODE_TICKS = [2, 12];
  const NODE_BAR = [13, 25];
  const NODE_MARKS = [27, 38];
  const BUS_LOAD = [4, 32];
  const BUS_MARKS = [34, 44];

  // ---- the visible window --------------------------------------------------------------

  const MIN_SPAN = 1000;  // 1 µs
  let view = { start: 0, end: endNs };
  let widthPx = 600;

  function setView(start, end) {
    let span = Math.min(Math.max(end - start, MIN_SPAN), endNs);
    start = Math.max(0, Math.min(start, endNs - span));
    view = { start, end: start + span };
    tooltip.hidden = true;  // what it explained may have moved
    timeline.dataset.windowStart = String(Math.round(view.start));
    timeline.dataset.windowEnd = String(Math.round(view.end));
    document.getElementById("window-text").textContent =
      seconds(Math.round(view.start)) + " s to " + seconds(Math.round(view.end)) + " s (" +
      duration(view.end - view.start) + ")";
    scheduleRender();
    if (frameFilter.useWindow) scheduleFilter();
  }

  function zoom(factor, atNs) {
    const span = view.end - view.start;
    const at = atNs === undefined ? view.start + span / 2 : atNs;
    const newSpan = span / factor;
    const ratio = (at - view.start) / span;
    setView(at - ratio * newSpan, at - ratio * newSpan + newSpan);
  }

  function pan(fraction) {
    const shift = (view.end - view.start) * fraction;
    setView(view.start + shift, view.end + shift);
  }

  function nsPerPx() { return (view.end - view.start) / widthPx; }
  function xOf(t) { return (t - view.start) / nsPerPx(); }
  function tOf(x) { return view.start + x * nsPerPx(); }

  // ---- drawing --------------------------------------------------------------------------

  let renderPending = false;
  function scheduleRender() {
    if (!renderPending) {
      renderPending = true;
      requestAnimationFrame(() => { renderPending = false; render(); });
    }
  }

  function niceStep(minNs) {
    let step = 1;
    while (step * 10 <= minNs) step *= 10;
    for (const m of [1, 2, 5, 10]) if (step * m >= minNs) return step * m;
    return step * 10;
  }

  // Wide steps on a window that reaches an hour read as a clock, h:mm:ss; all others as
  // seconds. One unit for the whole axis, which its label names.
  function axisAsClock(step) {
    return step >= 60e9 && view.end >= 3600e9;
  }

  function axisText(t, step, clock) {
    if (clock) {
      const h = Math.floor(t / 3600e9);
      const m = Math.floor((t - h * 3600e9) / 60e9);
      const s = Math.round((t - h * 3600e9 - m * 60e9) / 1e9);
      return h + ":" + String(m).padStart(2, "0") + ":" + String(s).padStart(2, "0");
    }
    const decimals = Math.max(0, Math.ceil(-Math.log10(step / 1e9) - 1e-9));
    return (t / 1e9).toFixed(Math.min(decimals, 9));
  }

  // Counts of a binned series per pixel column of the window.
  function columnCounts(levels, useSum) {
    const perPx = nsPerPx();
    const level = levelFor(levels, perPx);
    const cols = new Float64Array(widthPx);
    const from = lowerBound(level.start, view.start - level.width);
    for (let i = from; i < level.start.length; ++i) {
      const bucketStart = level.exact ? Math.floor(level.start[i] / level.width) * level.width
        : level.start[i];
      if (bucketStart >= view.end) break;
      const value = useSum ? level.sum[i] : level.count[i];
      if (!useSum) {
        // A tick belongs where its (first) event is.
        const t = level.start[i];
        if (t < view.start || t >= view.end) continue;
        cols[Math.min(widthPx - 1, Math.floor((t - view.start) / perPx))] += value;
        continue;
      }
      // Busy time spread over the columns its bucket covers.
      const bucketEnd = bucketStart + level.width;
      const a = Math.max(bucketStart, view.start);
      const b = Math.min(bucketEnd, view.end);
      if (b <= a) continue;
      const c0 = Math.floor((a - view.start) / perPx);
      const c1 = Math.min(widthPx - 1, Math.floor((b - view.start - 1e-9) / perPx));
      for (let c = c0; c <= c1; ++c) {
        const colStart = view.start + c * perPx;
        const overlap = Math.min(b, colStart + perPx) - Math.max(a, colStart);
        if (overlap > 0) cols[c] += value * overlap / level.width;
      }
    }
    return cols;
  }

  function drawTicks(ctx, cols, y0, y1, colour) {
    let max = 0;
    for (const c of cols) max = Math.max(max, c);
    ctx.fillStyle = colour;
    const h = y1 - y0;
    for (let c = 0; c < cols.length; ++c) {
      if (cols[c] <= 0) continue;
      // Single PDUs as full ticks; where a column holds more, a density band.
      const height = max <= 1 ? h : Math.max(2, h * cols[c] / max);
      ctx.fillRect(c, y1 - height, 1, height);
    }
    return max;
  }

  let drawnMarkers = 0;

  function drawMarkers(ctx, row, zone, kinds) {
    const y0 = row.y + zone[0];
    const h = zone[1] - zone[0];
    for (const kind of kinds) {
      const from = lowerBound(kind.t, view.start);
      const to = lowerBound(kind.t, view.end);
      ctx.fillStyle = kind.colour;
      for (let i = from; i < to; ++i) {
        if (!markerOnRow(kind, i, row)) continue;
        ctx.fillRect(Math.floor(xOf(kind.t[i])) - 1, y0, 3, h);
        ++drawnMarkers;
      }
      // Beyond the kept ones only counts are known: a faint band where they fall.
      if (kind.later.total > 0 && row.kind === (BUS_MARKERS.has(kind.name) ? "bus" : "node")) {
        const cols = columnCounts(kind.laterLevels, false);
        ctx.globalAlpha = 0.35;
        for (let c = 0; c < cols.length; ++c) if (cols[c] > 0) ctx.fillRect(c, y0 + h / 2, 1, h / 2);
        ctx.globalAlpha = 1;
      }
    }
  }

  function markerOnRow(kind, i, row) {
    const lane = kind.lane[i];
    if (BUS_MARKERS.has(kind.name)) {
      return row.kind === "bus" && (lane === row.item.index || lane < 0);
    }
    if (lane < 0) return row.kind === "bus";  // a message-window line of no node
    return row.kind === "node" && lane === row.item.index;
  }

  function render() {
    const dpr = window.devicePixelRatio || 1;
    widthPx = Math.max(100, Math.floor(plot.clientWidth));
    canvas.width = widthPx * dpr;
    canvas.height = totalHeight * dpr;
    canvas.style.width = widthPx + "px";
    canvas.style.height = totalHeight + "px";
    const ctx = canvas.getContext("2d");
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, widthPx, totalHeight);
    ctx.font = "11px system-ui, sans-serif";
    drawnMarkers = 0;

    // Grid and axis labels.
    const step = niceStep(nsPerPx() * 90);
    const clock = axisAsClock(step);
    const unitLabel = clock ? "time (h:mm:ss)" : "time (s)";
    if (axisLabel.textContent !== unitLabel) {
      axisLabel.textContent = unitLabel;
      axisLabel.title = unitLabel;
    }
    ctx.textBaseline = "middle";
    for (let t = Math.ceil(view.start / step) * step; t <= view.end; t += step) {
      const x = Math.round(xOf(t)) + 0.5;
      ctx.fillStyle = "#e4e7eb";
      ctx.fillRect(x, AXIS_H - 6, 1, totalHeight);
      ctx.fillStyle = "#52606d";
      ctx.fillText(axisText(t, step, clock), x + 3, 10);
    }
    for (const row of rows) {
      ctx.fillStyle = "#e4e7eb";
      ctx.fillRect(0, row.y + row.h - 1, widthPx, 1);
      if (row.kind === "node") drawNode(ctx, row);
      else if (row.kind === "bus") drawBus(ctx, row);
    }
    drawExpectationFlags(ctx);
    drawIlBands(ctx);
    drawCauseLinks(ctx);
    timeline.dataset.visibleMarkers = String(drawnMarkers);
    timeline.dataset.rendered = String(Number(timeline.dataset.rendered || 0) + 1);
  }

  function drawNode(ctx, row) {
    const node = row.item;
    const segCount = node.segStart.length;
    const first = Math.max(0, lowerBound(node.segStart, view.start) - 1);
    // Two passes: states shorter than a pixel are drawn last, a pixel wide, so that a
    // short Repeat Message in a long run still shows.
    for (const short of [false, true]) {
      for (let i = first; i < segCount && node.segStart[i] < view.end; ++i) {
        const s = Math.max(node.segStart[i], view.start);
        const e = Math.min(i + 1 < segCount ? node.segStart[i + 1] : endNs, view.end);
        if (e < s) continue;
        const x0 = xOf(s);
        const w = xOf(e) - x0;
        if ((w < 1) !== short) continue;
        ctx.fillStyle = STATE_COLOURS[node.segState[i]] || "#000";
        ctx.fillRect(short ? Math.floor(x0) : x0, row.y + NODE_BAR[0], Math.max(1, w),
          NODE_BAR[1] - NODE_BAR[0]);
      }
    }
    const cols = columnCounts(node.levels, false);
    drawTicks(ctx, cols, row.y + NODE_TICKS[0], row.y + NODE_TICKS[1], "#1f2933");
    drawMarkers(ctx, row, NODE_MARKS, markers.filter((k) => !BUS_MARKERS.has(k.name)));
  }

  function drawBus(ctx, row) {
    const bus = row.item;
    const cols = columnCounts(bus.levels, true);
    const perPx = nsPerPx();
    const y1 = row.y + BUS_LOAD[1];
    const h = BUS_LOAD[1] - BUS_LOAD[0];
    let peak = 0;
    for (let c = 0; c < cols.length; ++c) {
      cols[c] = Math.min(1, cols[c] / perPx);
      peak = Math.max(peak, cols[c]);
    }
    // The lane's height stands for a round load just above the peak in view.
    const scale = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1].find((s) => s >= peak) || 1;
    ctx.fillStyle = "#7e57c2";
    for (let c = 0; c < cols.length; ++c) {
      if (cols[c] > 0) {
        const height = Math.max(1, cols[c] / scale * h);
        ctx.fillRect(c, y1 - height, 1, height);
      }
    }
    ctx.fillStyle = "#52606d";
    ctx.textBaseline = "top";
    ctx.fillText("peak " + (peak * 100).toFixed(1) + " %, lane height " + scale * 100 + " %", 4,
      row.y + 3);
    timeline.dataset["peakLoad" + bus.index] = peak.toFixed(4);
    ctx.textBaseline = "middle";
    drawMarkers(ctx, row, BUS_MARKS, markers.filter((k) => BUS_MARKERS.has(k.name) ||
      k.name === "error line" || k.name === "message line"));
  }

  function drawExpectationFlags(ctx) {
    for (const e of data.expectations) {
      if (e.atNs < 0) continue;
      ctx.fillStyle = OUTCOME_COLOURS[e.outcome] || "#000";
      const x0 = xOf(e.atNs);
      const x1 = xOf(Math.max(e.toNs, e.atNs));
      if (x1 < -6 || x0 > widthPx + 6) continue;
      if (x1 - x0 > 2) ctx.fillRect(x0, AXIS_H - 5, x1 - x0, 3);
      ctx.beginPath();
      ctx.moveTo(x0 - 5, AXIS_H - 12);
      ctx.lineTo(x0 + 5, AXIS_H - 12);
      ctx.lineTo(x0, AXIS_H - 3);
      ctx.fill();
    }
  }

  // ---- hover ------------------------------------------------------------------------------

  function rowAt(y) {
    for (const row of rows) if (y >= row.y && y < row.y + row.h) return row;
    return null;
  }

  // The level-0 bucket of a node nearest to x, within HOVER_PX; -1 when none.
  function nearestPdu(node, x) {
    const times = node.levels[0].start;
    const t = tOf(x);
    const reach = HOVER_PX * nsPerPx();
    let i = lowerBound(times, t - reach);
    let best = -1;
    let bestDistance = Infinity;
    for (; i < times.length && times[i] <= t + reach; ++i) {
      const distance = Math.abs(times[i] - t);
      if (distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    return best;
  }

  function markerLines(row, x) {
    const t = tOf(x);
    const reach = 4 * nsPerPx();
    const lines = [];
    let more = 0;
    for (const kind of markers) {
      for (let i = lowerBound(kind.t, t - reach); i < kind.t.length && kind.t[i] <= t + reach; ++i) {
        if (!markerOnRow(kind, i, row)) continue;
        if (lines.length < 10) lines.push(seconds(kind.t[i]) + " s  " + kind.name + ": " + kind.text[i]);
        else ++more;
      }
    }
    if (more) lines.push("and " + more + " more; zoom in");
    return lines;
  }

  function hoverLines(x, y) {
    const row = rowAt(y);
    if (!row) return null;
    const dy = y - row.y;
    if (row.kind === "axis") {
      const reach = HOVER_PX * nsPerPx();
      const t = tOf(x);
      const lines = [];
      for (const e of data.expectations) {
        if (e.atNs >= 0 && t >= e.atNs - reach && t <= Math.max(e.toNs, e.atNs) + reach) {
          lines.push(e.outcome + "  line " + e.line + ": " + e.description);
        }
      }
      return lines.length ? { kind: "expectation", lines } : null;
    }
    if (row.kind === "node") {
      const node = row.item;
      if (dy < NODE_BAR[0]) {
        const i = nearestPdu(node, x);
        return i < 0 ? null : { kind: "pdu", lines: pduLines(node, i) };
      }
      if (dy >= NODE_MARKS[0]) {
        const lines = markerLines(row, x);
        return lines.length ? { kind: "marker", lines } : null;
      }
      const t = tOf(x);
      const i = Math.max(0, lowerBound(node.segStart, t + 1) - 1);
      const end = i + 1 < node.segStart.length ? node.segStart[i + 1] : endNs;
      const lines = [node.name + ": " + STATE_NAMES[node.segState[i]],
        "from " + seconds(node.segStart[i]) + " s to " + seconds(end) + " s (" +
        duration(end - node.segStart[i]) + ")"];
      if (node.segCause[i]) lines.push("cause: " + node.segCause[i]);
      const il = ilActivityLine(node, t);
      if (il) lines.push(il);
      return { kind: "state", lines };
    }
    if (dy >= BUS_MARKS[0]) {
      const lines = markerLines(row, x);
      return lines.length ? { kind: "marker", lines } : null;
    }
    const bus = row.item;
    const cols = columnCounts(bus.levels, true);
    const c = Math.max(0, Math.min(widthPx - 1, Math.floor(x)));
    return {
      kind: "load", lines: [bus.name + ": load " + (Math.min(1, cols[c] / nsPerPx()) * 100).toFixed(2) +
        " % from " + seconds(Math.round(tOf(c))) + " s for " + duration(nsPerPx()),
      bus.bitRate / 1000 + " kbit/s, " + bus.load.total + " frames in the run"],
    };
  }

  function showTooltip(x, y) {
    const found = hoverLines(x, y);
    if (!found) {
      tooltip.hidden = true;
      return;
    }
    tooltip.textContent = found.lines.join("\n");
    tooltip.dataset.kind = found.kind;
    tooltip.hidden = false;
    const left = labels.offsetWidth + x + 14;
    const maxLeft = timeline.clientWidth - tooltip.offsetWidth - 4;
    tooltip.style.left = Math.max(4, Math.min(left, maxLeft)) + "px";
    tooltip.style.top = Math.min(y + 14, Math.max(0, totalHeight - tooltip.offsetHeight)) + "px";
  }

  // ---- pointer and keys -------------------------------------------------------------------

  let drag = null;
  plot.addEventListener("wheel", (event) => {
    event.preventDefault();
    const x = event.clientX - canvas.getBoundingClientRect().left;
    if (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY)) {
      pan((event.shiftKey ? event.deltaY : event.deltaX) / widthPx);
    } else {
      zoom(Math.pow(1.002, -event.deltaY), tOf(x));
    }
  }, { passive: false });
  plot.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    drag = { x: event.clientX, start: view.start, end: view.end, moved: false };
    timeline.focus();
    event.preventDefault();
  });
  window.addEventListener("mousemove", (event) => {
    const rect = canvas.getBoundingClientRect();
    if (drag) {
      const dx = event.clientX - drag.x;
      if (Math.abs(dx) > 2) drag.moved = true;
      if (drag.moved) {
        plot.classList.add("dragging");
        tooltip.hidden = true;
        const shift = -dx * (drag.end - drag.start) / widthPx;
        setView(drag.start + shift, drag.end + shift);
      }
      return;
    }
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    if (x >= 0 && x < rect.width && y >= 0 && y < rect.height) showTooltip(x, y);
    else tooltip.hidden = true;
  });
  window.addEventListener("mouseup", () => {
    drag = null;
    plot.classList.remove("dragging");
  });
  plot.addEventListener("mouseleave", () => { if (!drag) tooltip.hidden = true; });
  document.addEventListener("keydown", (event) => {
    const target = event.target;
    if (target && (target.tagName === "INPUT" || target.tagName === "SELECT")) return;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    switch (event.key) {
      case "+": case "=": zoom(1.5); break;
      case "-": case "_": zoom(1 / 1.5); break;
      case "ArrowLeft": pan(-0.1); break;
      case "ArrowRight": pan(0.1); break;
      case "0": case "Home": setView(0, endNs); break;
      default: return;
    }
    event.preventDefault();
  });
  document.getElementById("zoom-in").addEventListener("click", () => zoom(1.5));
  document.getElementById("zoom-out").addEventListener("click", () => zoom(1 / 1.5));
  document.getElementById("zoom-reset").addEventListener("click", () => setView(0, endNs));
  window.addEventListener("resize", scheduleRender);

  // ---- expectations -------------------------------------------------------------------------

  function zoomToExpectation(e) {
    const at = e.atNs;
    const to = Math.max(e.toNs, at);
    const pad = Math.max((to - at) * 0.1, 1e9);
    setView(at - pad, to + pad);
    timeline.scrollIntoView({ block: "nearest" });
  }

  function fillExpectations() {
    const body = document.querySelector("#expectations tbody");
    const counts = { passed: 0, failed: 0, skipped: 0 };
    for (const e of data.expectations) {
      counts[e.outcome] = (counts[e.outcome] || 0) + 1;
      const tr = document.createElement("tr");
      tr.className = "expectation";
      tr.dataset.outcome = e.outcome;
      tr.dataset.atNs = String(e.atNs);
      tr.dataset.toNs = String(e.toNs);
      const cells = [e.outcome, String(e.line), e.description, e.detail,
        e.atNs < 0 ? "the whole run" : e.toNs > e.atNs
          ? seconds(e.atNs) + " s to " + seconds(e.toNs) + " s" : seconds(e.atNs) + " s"];
      cells.forEach((text, k) => {
        const td = document.createElement("td");
        td.textContent = text;
        if (k === 0) td.className = "outcome-" + e.outcome;
        if (k === 1) td.className = "num";
        tr.appendChild(td);
      });
      if (e.atNs >= 0) {
        tr.title = "show this time on the timeline";
        tr.addEventListener("click", () => zoomToExpectation(e));
      }
      body.appendChild(tr);
    }
    document.getElementById("expectations-summary").textContent = data.expectations.length
      ? counts.passed + " passed, " + counts.failed + " failed" +
        (counts.skipped ? ", " + counts.skipped + " skipped" : "") + "; click one to see its time"
      : "The scenario has no expectations.";
  }

  // ---- frame table ------------------------------------------------------------------------

  const frameFilter = { ids: null, node: "", from: -Infinity, to: Infinity, useWindow: false };
  let matches = new Int32Array(0);
  let page = 0;

  // "0x501, 500-53F" -> [[lo, hi], ...]; identifiers are hexadecimal, with or without 0x.
  function parseIds(text) {
    const ranges = [];
    for (const token of text.split(/[\s,]+/).filter(Boolean)) {
      const m = /^(?:0x)?([0-9a-f]+)(?:-(?:0x)?([0-9a-f]+))?$/i.exec(token);
      if (!m) throw new Error("'" + token + "' is not a hexadecimal identifier or range A-B");
      const lo = parseInt(m[1], 16);
      const hi = m[2] === undefined ? lo : parseInt(m[2], 16);
      ranges.push([Math.min(lo, hi), Math.max(lo, hi)]);
    }
    return ranges.length ? ranges : null;
  }

  function parseSeconds(input, fallback) {
    const text = input.value.trim();
    if (!text) {
      input.setCustomValidity("");
      return fallback;
    }
    const value = Number(text);
    if (!Number.isFinite(value)) {
      input.setCustomValidity("a time in seconds, as 12.5");
      input.title = "a time in seconds, as 12.5";
      return fallback;
    }
    input.setCustomValidity("");
    input.title = "";
    return value * 1e9;
  }

  function readFilter() {
    const idInput = document.getElementById("filter-id");
    try {
      frameFilter.ids = parseIds(idInput.value);
      idInput.setCustomValidity("");
      idInput.title = "";
    } catch (error) {
      frameFilter.ids = null;
      idInput.setCustomValidity(error.message);
      idInput.title = error.message;
    }
    frameFilter.node = document.getElementById("filter-node").value;
    frameFilter.from = parseSeconds(document.getElementById("filter-from"), -Infinity);
    frameFilter.to = parseSeconds(document.getElementById("filter-to"), Infinity);
    frameFilter.useWindow = document.getElementById("filter-window").checked;
    applyFilter();
  }

  let filterPending = false;
  function scheduleFilter() {
    if (!filterPending) {
      filterPending = true;
      requestAnimationFrame(() => { filterPending = false; applyFilter(); });
    }
  }

  function applyFilter() {
    let from = frameFilter.from;
    let to = frameFilter.to;
    if (frameFilter.useWindow) {
      from = Math.max(from, view.start);
      to = Math.min(to, view.end);
    }
    const nodeWanted = frameFilter.node === "" ? null : Number(frameFilter.node);
    const ids = frameFilter.ids;
    const out = new Int32Array(frames.t.length);
    let count = 0;
    const first = lowerBound(frames.t, from);
    for (let i = first; i < frames.t.length && frames.t[i] <= to; ++i) {
      if (nodeWanted !== null && frames.src[i] !== nodeWanted) continue;
      if (ids) {
        const id = frames.id[i];
        let hit = false;
        for (const [lo, hi] of ids) if (id >= lo && id <= hi) { hit = true; break; }
        if (!hit) continue;
      }
      out[count++] = i;
    }
    matches = out.subarray(0, count);
    page = 0;
    renderFrames();
  }

  function renderFrames() {
    const pages = Math.max(1, Math.ceil(matches.length / PAGE_ROWS));
    page = Math.max(0, Math.min(page, pages - 1));
    const body = document.querySelector("#frames tbody");
    const fragment = document.createDocumentFragment();
    const begin = page * PAGE_ROWS;
    const end = Math.min(matches.length, begin + PAGE_ROWS);
    const gap = frames.total > frames.t.length;
    for (let k = begin; k < end; ++k) {
      const i = matches[k];
      if (gap && k > begin && matches[k - 1] < frames.first && i >= frames.first) {
        const tr = document.createElement("tr");
        tr.className = "gap";
        const td = document.createElement("td");
        td.colSpan = 7;
        td.textContent = "… " + (frames.total - frames.t.length) + " frames of the run are not in this table …";
        tr.appendChild(td);
        fragment.appendChild(tr);
      }
      const tr = document.createElement("tr");
      tr.className = "frame";
      const extended = (frames.flags[i] & 1) !== 0;
      const sender = frames.src[i] >= 0 && nodes[frames.src[i]] ? nodes[frames.src[i]].name : "outside";
      const cells = [seconds(frames.t[i], 6), buses[frames.bus[i]] ? buses[frames.bus[i]].name : "?",
        hex(frames.id[i], extended ? 8 : 3), sender, String(frames.d[i].length / 2),
        spacedHex(frames.d[i]), (frames.flags[i] & 2) ? "yes" : ""];
      cells.forEach((text, c) => {
        const td = document.createElement("td");
        td.textContent = text;
        if (c === 0 || c === 4) td.className = "num";
        if (c === 2 || c === 5) td.className = "mono";
        tr.appendChild(td);
      });
      fragment.appendChild(tr);
    }
    body.replaceChildren(fragment);
    document.getElementById("page-text").textContent = matches.length
      ? "rows " + (begin + 1) + " to " + end + " of " + matches.length + " (page " + (page + 1) + " of " + pages + ")"
      : "no frame matches";
    document.getElementById("frames").dataset.matches = String(matches.length);
  }

  function setupFrames() {
    const select = document.getElementById("filter-node");
    const options = [["", "every sender"], ["-1", "outside the simulation"]];
    for (const node of nodes) options.push([String(node.index), node.name]);
    for (const [value, text] of options) {
      const option = document.createElement("option");
      option.value = value;
      option.textContent = text;
      select.appendChild(option);
    }
    for (const id of ["filter-id", "filter-from", "filter-to"]) {
      document.getElementById(id).addEventListener("input", readFilter);
    }
    select.addEventListener("change", readFilter);
    document.getElementById("filter-window").addEventListener("change", readFilter);
    document.getElementById("frame-filter").addEventListener("submit", (e) => e.preventDefault());
    document.getElementById("page-first").addEventListener("click", () => { page = 0; renderFrames(); });
    document.getElementById("page-prev").addEventListener("click", () => { --page; renderFrames(); });
    document.getElementById("page-next").addEventListener("click", () => { ++page; renderFrames(); });
    document.getElementById("page-last").addEventListener("click", () => { page = 1e9; renderFrames(); });
    const kept = frames.t.length;
    document.getElementById("frames-note").textContent = frames.total > kept
      ? "The run has " + frames.total + " frames; this table holds the first " + frames.first +
        " and the last " + (kept - frames.first) + ". Every frame is in candump.log and events.jsonl."
      : "All " + frames.total + " frames of the run. Identifiers are hexadecimal.";
  }

  // ---- the rest of the page -------------------------------------------------------------------

  function fillLegend() {
    const legend = document.getElementById("legend");
    const add = (colour, text, dataset) => {
      const li = document.createElement("li");
      li.style.setProperty("--swatch", colour);
      li.textContent = text;
      Object.assign(li.dataset, dataset || {});
      legend.appendChild(li);
    };
    for (let s = 1; s <= 5; ++s) add(STATE_COLOURS[s], STATE_NAMES[s], { state: STATE_NAMES[s] });
    add("#1f2933", "NM PDU sent (a band where they are dense)");
    add("#7e57c2", "bus load");
    for (const kind of markers) {
      const total = kind.t.length + kind.later.total;
      add(kind.colour, kind.name + " (" + total + (kind.later.total ? ", " + kind.t.length + " with details" : "") + ")",
        { marker: kind.name, count: String(total) });
    }
    add(CAUSE_COLOUR, "cause of a state change (" + causeLinks.t.length + ")",
      { causes: String(causeLinks.t.length) });
    add(IL_ACTIVE_COLOUR, "interaction layer active");
    add(IL_IDLE_COLOUR, "interaction layer idle");
    add(OUTCOME_COLOURS.passed, "expectation passed");
    add(OUTCOME_COLOURS.failed, "expectation failed");
  }

  function fillRunInfo() {
    const parts = [
      "start " + data.startTime, "length " + duration(data.endNs),
      nodes.length + " NM nodes on " + buses.length + (buses.length === 1 ? " bus" : " buses"),
      frames.total + " frames",
    ];
    for (const bus of buses) {
      if (bus.nmCount > 0) {
        parts.push(bus.name + ": NM identifiers " + hex(bus.nmBase, bus.nmExtended ? 8 : 3) + " to " +
          hex(bus.nmBase + bus.nmCount - 1, bus.nmExtended ? 8 : 3));
      }
    }
    const l = data.layout;
    parts.push("PDU layout: " + l.length + " bytes, node id byte " + l.nodeIdPosition + ", CBV byte " +
      l.cbvPosition + ", user data from byte " + l.userDataStart);
    document.getElementById("run-info").textContent = parts.join(" · ");
  }

  // Where a PDU tick of the node is drawn, relative to the canvas's top left corner (for
  // tests that hover it); null when none is in the window.
  function tickPoint(nodeIndex) {
    const node = nodes[nodeIndex];
    const row = rows.find((r) => r.kind === "node" && r.item === node);
    if (!node || !row) return null;
    const times = node.levels[0].start;
    const i = lowerBound(times, view.start);
    if (i >= times.length || times[i] >= view.end) return null;
    return { x: xOf(times[i]), y: row.y + (NODE_TICKS[0] + NODE_TICKS[1]) / 2, time: times[i] };
  }

  // Where node's state bar is drawn at time t (for tests): canvas coordinates.
  function statePoint(nodeIndex, t) {
    const row = rows.find((r) => r.kind === "node" && r.item === nodes[nodeIndex]);
    if (!row || t < view.start || t > view.end) return null;
    return { x: xOf(t), y: row.y + (NODE_BAR[0] + NODE_BAR[1]) / 2 };
  }

  fillRunInfo();
  fillExpectations();
  fillLegend();
  setupFrames();
  applyFilter();
  setView(0, endNs);
  render();
  window.kavrelReport = {
    setView, zoom, pan, tickPoint, statePoint, render,
    view: () => ({ start: view.start, end: view.end }),
    readyMs: performance.now(),
  };
  document.body.dataset.ready = "true";
})();
