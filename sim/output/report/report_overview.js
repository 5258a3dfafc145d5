// Two parts of the report for large and long runs, beside the timeline (report.js):
// - from OVERVIEW_NODES nodes on, an overview of the whole run above the lanes: a thin row
//   per node and the count of nodes in each state (state_overview.js); a click zooms the
//   timeline to that time and scrolls to that node's lane;
// - for every run, the time awake: per bus its wake-ups (every node asleep, then one
//   awake), time awake and longest awake period, and the same per node. Awake means any
//   state but Bus-Sleep.
'use strict';
(function () {
  const OVERVIEW_NODES = 32;
  const NODE_ROWS_OPEN = 16;  // more nodes than this: their table starts folded
  const data = JSON.parse(document.getElementById('report-data').textContent);
  const report = window.kavrelReport;
  const endNs = Math.max(data.endNs, 1e6);

  // Each node's states as segments: start times and states; the first change's "from"
  // holds from 0 on, a node that never changed sleeps throughout.
  const segments = data.nodes.map(() => ({ start: [], state: [] }));
  for (let i = 0; i + 3 < data.states.length; i += 4) {
    const seg = segments[data.states[i]];
    if (!seg) continue;
    if (seg.start.length === 0) {
      seg.start.push(0);
      seg.state.push(data.states[i + 2]);
    }
    seg.start.push(data.states[i + 1]);
    seg.state.push(data.states[i + 3]);
  }
  for (const seg of segments) {
    if (seg.start.length === 0) {
      seg.start.push(0);
      seg.state.push(1);
    }
  }

  // "1:02:03" from an hour on, else seconds with up to three decimals.
  function span(ns) {
    if (ns >= 3600e9) {
      const whole = Math.round(ns / 1e9);
      const h = Math.floor(whole / 3600);
      const m = Math.floor((whole % 3600) / 60);
      return h + ':' + String(m).padStart(2, '0') + ':' + String(whole % 60).padStart(2, '0');
    }
    return +(ns / 1e9).toFixed(3) + ' s';
  }

  // Awake intervals [from, to) of one node, in time order.
  function awakeIntervals(seg) {
    const out = [];
    let from = null;
    for (let i = 0; i < seg.start.length; ++i) {
      const awake = seg.state[i] !== 1;
      if (awake && from === null) from = seg.start[i];
      if (!awake && from !== null) {
        if (seg.start[i] > from) out.push([from, seg.start[i]]);
        from = null;
      }
    }
    if (from !== null && endNs > from) out.push([from, endNs]);
    return out;
  }

  // Sum, count and longest of a list of intervals.
  function summary(intervals) {
    let total = 0;
    let longest = null;
    for (const iv of intervals) {
      total += iv[1] - iv[0];
      if (!longest || iv[1] - iv[0] > longest[1] - longest[0]) longest = iv;
    }
    return { wakeUps: intervals.filter((iv) => iv[0] > 0).length, total, longest };
  }

  // The union of the nodes' intervals: when at least one node of the bus was awake.
  function union(lists) {
    const all = [].concat(...lists).sort((a, b) => a[0] - b[0]);
    const out = [];
    for (const iv of all) {
      const last = out[out.length - 1];
      if (last && iv[0] <= last[1]) last[1] = Math.max(last[1], iv[1]);
      else out.push([iv[0], iv[1]]);
    }
    return out;
  }

  function cell(tr, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    tr.appendChild(td);
    return td;
  }

  // bus: the node's bus, null in the table of buses.
  function awakeRow(tbody, name, bus, s) {
    const tr = document.createElement('tr');
    tr.dataset.name = name;
    tr.dataset.wakeUps = String(s.wakeUps);
    tr.dataset.awakeNs = String(s.total);
    tr.dataset.longestNs = String(s.longest ? s.longest[1] - s.longest[0] : 0);
    cell(tr, name);
    if (bus !== null) cell(tr, bus);
    cell(tr, String(s.wakeUps), 'num');
    cell(tr, span(s.total) + ' (' + (100 * s.total / endNs).toFixed(1) + ' %)', 'num');
    const longest = cell(tr, s.longest ? span(s.longest[1] - s.longest[0]) : '-', 'num');
    cell(tr, s.longest ? span(s.longest[0]) + ' to ' + span(s.longest[1]) +
      (s.longest[1] >= endNs ? ' (awake at the end)' : '') : '');
    if (s.longest && report) {
      // A click shows that period on the timeline.
      tr.classList.add('zoomable');
      const [from, to] = s.longest;
      tr.addEventListener('click', () => {
        const pad = (to - from) / 20;
        report.setView(from - pad, to + pad);
        document.getElementById('timeline-section').scrollIntoView();
      });
      longest.title = 'show this period on the timeline';
    }
    tbody.appendChild(tr);
  }

  function table(id, caption) {
    const t = document.createElement('table');
    t.id = id;
    t.innerHTML = '<thead><tr><th>' + caption + '</th>' +
      (caption === 'node' ? '<th>bus</th>' : '') + '<th>wake-ups</th>' +
      '<th>time awake</th><th>longest awake</th><th>from</th></tr></thead><tbody></tbody>';
    return t;
  }

  function buildAwakeSection(before) {
    const section = document.createElement('section');
    section.id = 'awake-section';
    const h2 = document.createElement('h2');
    h2.textContent = 'Time awake';
    const note = document.createElement('p');
    note.className = 'note';
    note.textContent = 'Awake: any NM state but Bus-Sleep. A bus wakes up when one of its ' +
      'nodes leaves Bus-Sleep while all of them slept. Click a row to see its longest ' +
      'awake period on the timeline.';
    const busTable = table('awake-buses', 'bus');
    const perNode = data.nodes.map((_, n) => awakeIntervals(segments[n]));
    data.buses.forEach((bus, b) => {
      const lists = perNode.filter((_, n) => data.nodes[n].bus === b);
      awakeRow(busTable.tBodies[0], bus.name, null, summary(union(lists)));
    });
    const nodeTable = table('awake-nodes', 'node');
    data.nodes.forEach((node, n) => {
      awakeRow(nodeTable.tBodies[0], node.name, (data.buses[node.bus] || {}).name || '',
        summary(perNode[n]));
    });
    const details = document.createElement('details');
    details.open = data.nodes.length <= NODE_ROWS_OPEN;
    const summaryLine = document.createElement('summary');
    summaryLine.textContent = 'per node (' + data.nodes.length + ')';
    details.append(summaryLine, nodeTable);
    section.append(h2, note, busTable, details);
    before.parentNode.insertBefore(section, before);
  }

  function buildOverview(before) {
    const section = document.createElement('section');
    section.id = 'overview-section';
    const h2 = document.createElement('h2');
    h2.textContent = 'Overview';
    const note = document.createElement('p');
    note.className = 'note';
    note.textContent = data.nodes.length + ' nodes, a row each, and the count of nodes in ' +
      'each state above them (a column shows the most awake state of its time). Click to ' +
      'see that time and node in the timeline below.';
    const box = document.createElement('div');
    box.id = 'overview';
    const canvas = document.createElement('canvas');
    canvas.id = 'overview-canvas';
    const frame = document.createElement('div');
    frame.id = 'overview-window';
    const axis = document.createElement('div');
    axis.id = 'overview-axis';
    box.append(canvas, frame);
    section.append(h2, note, box, axis);
    before.parentNode.insertBefore(section, before);

    const overview = window.KavrelOverview;
    const nodeCount = data.nodes.length;
    let columns = 1;
    function render() {
      columns = Math.max(100, Math.floor(box.clientWidth));
      canvas.style.width = columns + 'px';
      const cells = overview.cellsFromSegments(segments, 0, endNs, endNs, columns);
      overview.draw(canvas, cells, nodeCount, columns);
      box.dataset.columns = String(columns);
      fillAxis();
      placeWindow();
    }
    // Time labels under the overview, about every 120 px, on round steps (1, 2, 5 times a
    // power of ten seconds; minutes and hours past an hour).
    function fillAxis() {
      axis.textContent = '';
      const wanted = (endNs / columns) * 120;
      const steps = [];
      for (let p = 1e6; p <= 1e15; p *= 10) steps.push(p, 2 * p, 5 * p);
      steps.push(60e9, 600e9, 1800e9, 3600e9, 7200e9, 21600e9);
      steps.sort((a, b) => a - b);
      const step = steps.find((st) => st >= wanted) || wanted;
      // A label that would not fit before the right edge is left out.
      for (let t = 0; t <= endNs && (t / endNs) * columns < columns - 40; t += step) {
        const label = document.createElement('span');
        label.style.left = (t / endNs) * columns + 'px';
        label.textContent = span(t);
        axis.appendChild(label);
      }
    }

    // The timeline's window as a frame on the overview.
    function placeWindow() {
      const timeline = document.getElementById('timeline');
      const start = Number(timeline.dataset.windowStart || 0);
      const end = Number(timeline.dataset.windowEnd || endNs);
      frame.style.left = (start / endNs) * columns + 'px';
      frame.style.width = Math.max(2, ((end - start) / endNs) * columns) + 'px';
      frame.style.height = overview.height(nodeCount) + 'px';
    }
    function at(event) {
      const rect = canvas.getBoundingClientRect();
      const hit = overview.pick(canvas, event.clientX - rect.left, event.clientY - rect.top,
        nodeCount, columns);
      return { node: hit.node, t: ((hit.column + 0.5) / columns) * endNs };
    }
    canvas.addEventListener('mousemove', (event) => {
      const hit = at(event);
      canvas.title = (hit.node >= 0 ? data.nodes[hit.node].name + ' at ' : 'at ') + span(hit.t);
    });
    canvas.addEventListener('click', (event) => {
      const hit = at(event);
      // A twentieth of the run around the point, at least 10 ms.
      const half = Math.max(endNs / 40, 5e6);
      if (report) report.setView(hit.t - half, hit.t + half);
      const labels = [...document.querySelectorAll('#lane-labels .lane-label')]
        .filter((l) => l.dataset.kind === 'node');
      for (const label of labels) label.classList.remove('picked');
      const name = hit.node >= 0 ? data.nodes[hit.node].name : null;
      const label = labels.find((l) => l.dataset.name === name);
      if (label) {
        label.classList.add('picked');
        label.scrollIntoView({ block: 'center' });
      } else {
        document.getElementById('timeline-section').scrollIntoView();
      }
      box.dataset.pickedNode = String(hit.node);
    });
    new MutationObserver(placeWindow).observe(document.getElementById('timeline'),
      { attributes: true, attributeFilter: ['data-window-start', 'data-window-end'] });
    window.addEventListener('resize', render);
    render();
  }

  const timelineSection = document.getElementById('timeline-section');
  if (data.nodes.length >= OVERVIEW_NODES) buildOverview(timelineSection);
  buildAwakeSection(document.getElementById(data.nodes.length >= OVERVIEW_NODES
    ? 'overview-section' : 'timeline-section'));
  document.body.dataset.overviewReady = 'true';
})();
