// The report's fault layer, on a page of a run with faults only: over the timeline's
// canvas a second, transparent one with each node's controller state as a band along the
// lane's bottom (error passive and bus-off in colour), error frames as marks above the PDU
// ticks and the faults that took effect as dashed lines across the lane. It follows the
// timeline's window (the data-window-* attributes the timeline sets whenever it draws),
// names the mark under the pointer in the plot's title, and adds its entries to the legend.
(function () {
  "use strict";

  const data = JSON.parse(document.getElementById("report-data").textContent);
  const faults = data.faults;
  if (!faults) return;
  const timeline = document.getElementById("timeline");
  const plot = document.getElementById("plot");
  const main = document.getElementById("timeline-canvas");
  const labels = document.getElementById("lane-labels");
  const colours = faults.colours;
  const STATES = ["error-active", "error-passive", "bus-off"];
  const HOVER_PX = 5;

  // Lanes as the timeline lays them out: its labels, in order, with their heights.
  const nodeOrder = [];
  const placed = new Set();
  for (let b = 0; b < data.buses.length; ++b) {
    data.nodes.forEach((node, n) => {
      if (node.bus === b) { nodeOrder.push(n); placed.add(n); }
    });
  }
  data.nodes.forEach((node, n) => { if (!placed.has(n)) nodeOrder.push(n); });
  const nodeTop = new Map();
  const busTop = new Map();
  const laneHeight = { node: 40, bus: 46 };
  {
    let y = 0;
    let nodeAt = 0;
    let busAt = 0;
    for (const div of labels.children) {
      const h = parseFloat(div.style.height) || div.offsetHeight;
      if (div.dataset.kind === "node") { nodeTop.set(nodeOrder[nodeAt++], y); laneHeight.node = h; }
      if (div.dataset.kind === "bus") { busTop.set(busAt++, y); laneHeight.bus = h; }
      y += h;
    }
  }

  // Each node's controller states as [start, end, state] from error active at 0.
  const bands = data.nodes.map(() => [[0, 0]]);
  for (let i = 0; i + 4 < faults.controller.length; i += 5) {
    const node = faults.controller[i];
    if (bands[node]) bands[node].push([faults.controller[i + 1], faults.controller[i + 2]]);
  }

  const canvas = document.createElement("canvas");
  canvas.id = "fault-canvas";
  canvas.style.position = "absolute";
  canvas.style.pointerEvents = "none";
  plot.style.position = "relative";
  plot.appendChild(canvas);

  let view = { start: 0, end: 1, width: 1 };
  function xOf(t) { return (t - view.start) / (view.end - view.start) * view.width; }

  function markTop(mark) {
    return mark.node >= 0 ? nodeTop.get(mark.node) : busTop.get(mark.bus);
  }

  function render() {
    view = {
      start: Number(timeline.dataset.windowStart || 0),
      end: Number(timeline.dataset.windowEnd || 1),
      width: main.clientWidth || 1,
    };
    if (view.end <= view.start) view.end = view.start + 1;
    const dpr = window.devicePixelRatio || 1;
    const height = main.clientHeight;
    canvas.width = view.width * dpr;
    canvas.height = height * dpr;
    canvas.style.width = view.width + "px";
    canvas.style.height = height + "px";
    canvas.style.left = main.offsetLeft + "px";
    canvas.style.top = main.offsetTop + "px";
    const ctx = canvas.getContext("2d");
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, view.width, height);
    let drawn = 0;
    bands.forEach((changes, node) => {
      const top = nodeTop.get(node);
      if (top === undefined) return;
      for (let i = 0; i < changes.length; ++i) {
        const start = Math.max(changes[i][0], view.start);
        const end = Math.min(i + 1 < changes.length ? changes[i + 1][0] : Infinity, view.end);
        if (end < start) continue;
        const x0 = xOf(start);
        ctx.fillStyle = colours[STATES[changes[i][1]]];
        ctx.fillRect(x0, top + laneHeight.node - 3.5, Math.max(1, xOf(end) - x0), 2.5);
      }
    });
    ctx.fillStyle = colours.error;
    for (const mark of faults.errors) {
      const top = markTop(mark);
      if (top === undefined || mark.t < view.start || mark.t > view.end) continue;
      const x = xOf(mark.t);
      ctx.beginPath();
      ctx.moveTo(x - 3, top + 1);
      ctx.lineTo(x + 3, top + 1);
      ctx.lineTo(x, top + 6);
      ctx.fill();
      ++drawn;
    }
    ctx.strokeStyle = colours.fault;
    ctx.lineWidth = 1.5;
    ctx.setLineDash([3, 2]);
    for (const mark of faults.faults) {
      const top = markTop(mark);
      if (top === undefined || mark.t < view.start || mark.t > view.end) continue;
      const x = Math.round(xOf(mark.t)) + 0.5;
      const h = mark.node >= 0 ? laneHeight.node : laneHeight.bus;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + h);
      ctx.stroke();
      ++drawn;
    }
    timeline.dataset.faultMarks = String(drawn);
  }

  // The controller state and the marks near the pointer, as the plot's title.
  function describe(x, y) {
    const lines = [];
    for (const list of [faults.errors, faults.faults]) {
      for (const mark of list) {
        const top = markTop(mark);
        const h = mark.node >= 0 ? laneHeight.node : laneHeight.bus;
        if (top === undefined || y < top || y >= top + h) continue;
        if (Math.abs(xOf(mark.t) - x) <= HOVER_PX) lines.push(mark.text);
        if (lines.length >= 8) return lines.concat(["..."]);
      }
    }
    for (const [node, top] of nodeTop) {
      if (y >= top + laneHeight.node - 6 && y < top + laneHeight.node) {
        const t = view.start + x / view.width * (view.end - view.start);
        const changes = bands[node];
        let state = 0;
        for (const [start, s] of changes) if (start <= t) state = s;
        lines.push(data.nodes[node].name + ": controller " + STATES[state]);
      }
    }
    return lines;
  }

  plot.addEventListener("mousemove", (event) => {
    const box = main.getBoundingClientRect();
    const lines = describe(event.clientX - box.left, event.clientY - box.top);
    if (lines.length) plot.title = lines.join("\n");
    else plot.removeAttribute("title");
  });

  const legend = document.getElementById("legend");
  const entries = [[colours["error-passive"], "controller error passive"],
    [colours["bus-off"], "controller bus-off"], [colours.error, "error frame"],
    [colours.fault, "fault"]];
  for (const [colour, text] of entries) {
    const li = document.createElement("li");
    li.style.setProperty("--swatch", colour);
    li.textContent = text;
    li.dataset.fault = text;
    legend.appendChild(li);
  }
  if (faults.dropped > 0) {
    const li = document.createElement("li");
    li.textContent = faults.dropped + " more fault records not shown";
    legend.appendChild(li);
  }

  new MutationObserver(render).observe(timeline, { attributes: true,
    attributeFilter: ["data-rendered"] });
  render();
})();
