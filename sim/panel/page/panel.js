// The live panel: one lane per node with its NM state and the last WINDOW_NS of states,
// NM PDUs, interaction-layer activity and lines to the causes of state changes, the run's
// controls. Everything comes over one WebSocket; the page keeps a
// fixed window of history, and older history binned (the whole run in a fixed number of
// columns, state_overview.js), so it does the same work after eight hours as after a
// minute.
'use strict';
(function () {
  const WINDOW_NS = 30e9;         // the time the lanes show
  const MAX_TICKS = 2000;         // PDU ticks kept per node
  const MAX_LOG = 200;            // lines of the log kept
  const MAX_LINKS = 500;          // cause links and interaction-layer changes kept per node
  const SLOW_MS = 250;            // the whole-run overview and the awake table are redrawn
                                  // at most this often
  const STATES = ['unknown', 'bus-sleep', 'prepare-bus-sleep', 'ready-sleep',
                  'normal-operation', 'repeat-message'];
  const params = new URLSearchParams(location.search);
  const token = params.get('token') || '';
  const lanes = [];
  const buses = [];
  let now = 0;
  let socket = null;
  let dirty = true;
  // The whole run, binned; each node's and bus's time awake (from the server's counts at
  // hello, then from the state changes).
  let history = null;
  const awake = {nodes: [], buses: [], busNodesAwake: []};
  let slowDrawnAt = -Infinity;
  let replayed = 0;  // messages still to come that hello's awake counts already hold
  let slowDirty = true;
  // Where the lanes' and buses' canvases sit in #streams, for the cause links; measured
  // again only when #streams changes size. drawnLinks: the lines of the last frame.
  let geometry = null;
  let drawnLinks = [];
  // savedScenario: the text of the last "save as scenario"; tickPoint(node): where the
  // node's latest NM PDU tick is drawn (x from the canvas's left edge), for tests.
  // historyDigits(node): the node's binned history as digits, a column each.
  window.kavrelPanel = {
    savedScenario: null,
    historyDigits(node) {
      if (!history || node < 0 || node >= history.nodeCount) return null;
      const row = history.cells.subarray(node * history.columns, (node + 1) * history.columns);
      return Array.from(row.subarray(0, history.reached + 1)).join('');
    },
    tickPoint(node) {
      const lane = lanes[node];
      if (!lane || !lane.ticks.length) return null;
      const t = lane.ticks[lane.ticks.length - 1];
      return {x: ((t.at - (now - WINDOW_NS)) / WINDOW_NS) * lane.canvas.clientWidth,
              width: lane.canvas.clientWidth, height: lane.canvas.clientHeight};
    },
    // The cause links drawn last: node, to (a node, -1 a stem, -2 - bus a bus's row), x
    // and the line's ends in #streams.
    causeLinks() {
      return drawnLinks.map((l) => Object.assign({}, l));
    },
    // The interaction layer's changes the lane shows: [{at, active}].
    ilBand(node) {
      const lane = lanes[node];
      return lane ? lane.il.map((c) => ({at: c.at, active: c.active})) : [];
    },
    // The hover text of each state the lane still shows (its cause included).
    stateTexts(node) {
      const lane = lanes[node];
      return lane ? lane.segments.map((s) => stateHoverText(lane, s.at)) : [];
    },
  };

  const el = (id) => document.getElementById(id);
  const seconds = (ns) => (ns / 1e9).toFixed(3) + ' s';
  // The palette's colours, read once: reading the style per segment and frame costs more
  // than the drawing itself with a hundred lanes.
  const colours = STATES.map((name) =>
    getComputedStyle(document.documentElement).getPropertyValue('--' + name).trim() || '#ccc');
  const colour = (state) => colours[state] || colours[0];
  const styleColour = (name) =>
    getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  const failedColour = styleColour('--failed');
  const causeColour = styleColour('--cause');
  const ilColours = {active: styleColour('--il-active'), idle: styleColour('--il-idle')};

  function send(command) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(command));
  }

  function log(text, isError) {
    const list = el('log');
    const item = document.createElement('li');
    item.textContent = text;
    if (isError) item.className = 'error';
    list.appendChild(item);
    while (list.childElementCount > MAX_LOG) list.removeChild(list.firstChild);
    list.scrollTop = list.scrollHeight;
  }

  function buildLegend() {
    const legend = el('legend');
    legend.textContent = '';
    for (let s = 1; s < STATES.length; s++) {
      const item = document.createElement('span');
      const swatch = document.createElement('i');
      swatch.style.setProperty('--swatch', colour(s));
      item.append(swatch, STATES[s]);
      legend.appendChild(item);
    }
    for (const [swatchColour, text] of [[causeColour, 'cause of a state change'],
                                        [ilColours.active, 'interaction layer active'],
                                        [ilColours.idle, 'interaction layer idle']]) {
      const item = document.createElement('span');
      const swatch = document.createElement('i');
      swatch.className = 'thin';
      swatch.style.setProperty('--swatch', swatchColour);
      item.append(swatch, text);
      legend.appendChild(item);
    }
  }

  function button(label, action, node, fn) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.dataset.action = action;
    b.addEventListener('click', () => {
      lanes[node].row.dataset.clickedAt = String(performance.now());
      send({op: 'call', node: node, function: fn});
    });
    return b;
  }

  // Any script function of the module, with its arguments as a scenario writes them
  // (JSON: 5, [[16, 32], 2]); the answer is shown beside it.
  function callControls(node, functions) {
    const box = document.createElement('span');
    box.className = 'call';
    const select = document.createElement('select');
    select.dataset.role = 'function';
    for (const f of functions) {
      const option = document.createElement('option');
      option.value = f.name;
      option.textContent = f.name;
      option.dataset.args = f.args;
      option.title = f.argument ? f.args + ': ' + f.argument : f.args;
      select.appendChild(option);
    }
    const args = document.createElement('input');
    args.dataset.role = 'args';
    args.size = 10;
    args.placeholder = 'args';
    const call = document.createElement('button');
    call.type = 'button';
    call.textContent = 'Call';
    call.dataset.action = 'call';
    const answer = document.createElement('span');
    answer.className = 'answer';
    call.addEventListener('click', () => {
      let list = [];
      const text = args.value.trim();
      if (text) {
        try {
          const parsed = JSON.parse(text);
          list = Array.isArray(parsed) ? parsed : [parsed];
        } catch (e) {
          answer.textContent = 'args are JSON: 5 or [[16, 32], 2]';
          return;
        }
      }
      lanes[node].row.dataset.clickedAt = String(performance.now());
      send({op: 'call', node: node, function: select.value, args: list});
    });
    box.append(select, args, call, answer);
    return box;
  }

  // A row per bus: its load per window of simulated time, the frames from outside as red
  // ticks.
  function buildBuses(hello) {
    const box = el('buses');
    box.textContent = '';
    buses.length = 0;
    hello.buses.forEach((name, i) => {
      const row = document.createElement('div');
      row.className = 'bus';
      row.dataset.bus = name;
      const label = document.createElement('b');
      label.textContent = name;
      const load = document.createElement('span');
      load.className = 'load';
      load.textContent = 'load 0 %';
      const canvas = document.createElement('canvas');
      row.append(label, load, canvas, document.createElement('span'),
                 document.createElement('span'));
      box.appendChild(row);
      buses.push({row, load, canvas, loads: [], outside: []});
    });
  }

  function buildLanes(hello) {
    const box = el('lanes');
    box.textContent = '';
    lanes.length = 0;
    hello.nodes.forEach((node, i) => {
      const row = document.createElement('div');
      row.className = 'lane';
      row.dataset.node = String(i);
      row.dataset.name = node.name;
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = node.name;
      name.title = node.name + ' on ' + (hello.buses[node.bus] || '');
      const state = document.createElement('span');
      state.className = 'state';
      const canvas = document.createElement('canvas');
      const controls = document.createElement('span');
      controls.append(button('Request', 'request', i, 'Nm_NetworkRequest'),
                      button('Release', 'release', i, 'Nm_NetworkRelease'),
                      button('Passive', 'passive', i, 'Nm_PassiveStartUp'));
      row.append(name, state, canvas, controls, callControls(i, hello.functions || []));
      box.appendChild(row);
      canvas.addEventListener('mousemove', (event) => hover(i, event));
      canvas.addEventListener('mouseleave', () => { el('tooltip').hidden = true; });
      const lane = {row, state, canvas, answer: row.querySelector('.answer'),
                    segments: [{at: hello.now, state: node.state}], ticks: [], causes: [],
                    il: node.il ? [{at: node.il.since, active: node.il.active}] : []};
      lanes.push(lane);
      showState(lane, node.state);
    });
  }

  function showState(lane, state) {
    const name = STATES[state] || 'unknown';
    if (lane.state.dataset.state !== name) {
      lane.state.dataset.state = name;
      lane.state.textContent = name;
      lane.row.dataset.state = name;
      lane.row.dataset.changedAt = String(performance.now());
      // The frame after the next one has been drawn: the change is on the screen by then.
      requestAnimationFrame(() => requestAnimationFrame(() => {
        lane.row.dataset.paintedAt = String(performance.now());
      }));
    }
  }

  function trim(lane) {
    const from = now - WINDOW_NS;
    // The segment in force at the window's start stays: it colours the lane's beginning.
    while (lane.segments.length > 1 && lane.segments[1].at <= from) lane.segments.shift();
    while (lane.ticks.length && (lane.ticks[0].at < from || lane.ticks.length > MAX_TICKS)) {
      lane.ticks.shift();
    }
    while (lane.causes.length && (lane.causes[0].at < from || lane.causes.length > MAX_LINKS)) {
      lane.causes.shift();
    }
    // As for the states: the activity in force at the window's start stays.
    while (lane.il.length > 1 && (lane.il[1].at <= from || lane.il.length > MAX_LINKS)) {
      lane.il.shift();
    }
  }

  // hello gives the activity now; the history replayed after it may hold it again and the
  // changes before, so a change goes in at its time, once.
  function addIlChange(lane, at, active) {
    let i = lane.il.length;
    while (i > 0 && lane.il[i - 1].at > at) i--;
    if (i > 0 && lane.il[i - 1].at === at) lane.il[i - 1].active = active;
    else lane.il.splice(i, 0, {at, active});
  }

  function onMessage(message) {
    if (typeof message.at === 'number' && message.at > now) now = message.at;
    const replay = replayed > 0;
    if (replay) replayed--;
    switch (message.t) {
      case 'hello':
        now = message.now;
        el('title').textContent = message.title || 'kavrel-sim live panel';
        buildBuses(message);
        buildLanes(message);
        el('tc-bus').textContent = '';
        {
          const every = document.createElement('option');
          every.value = '';
          every.textContent = '(every bus)';
          el('tc-bus').appendChild(every);
        }
        message.buses.forEach((bus) => {
          const option = document.createElement('option');
          option.value = bus;
          option.textContent = bus;
          el('tc-bus').appendChild(option);
        });
        el('inject-bus').textContent = '';
        message.buses.forEach((bus, i) => {
          const option = document.createElement('option');
          option.value = String(i);
          option.textContent = bus;
          el('inject-bus').appendChild(option);
        });
        document.body.dataset.paused = String(message.paused);
        startHistory(message);
        replayed = message.replayed || 0;
        document.body.dataset.ready = 'true';
        break;
      case 'state': {
        const lane = lanes[message.node];
        if (!lane) break;
        lane.segments.push({at: message.at, state: message.to, cause: message.cause});
        if (typeof message.causeTo === 'number') {
          lane.causes.push({at: message.at, to: message.causeTo});
        }
        showState(lane, message.to);
        if (history) history.change(message.at, message.node, message.to);
        if (!replay) trackAwake(message.node, message.from, message.to, message.at);
        slowDirty = true;
        break;
      }
      case 'il': {
        const lane = lanes[message.node];
        if (lane) addIlChange(lane, message.at, message.active);
        break;
      }
      case 'pdu': {
        const lane = lanes[message.node];
        if (lane) lane.ticks.push(message);
        break;
      }
      case 'load': {
        const bus = buses[message.bus];
        if (!bus) break;
        bus.loads.push(message);
        bus.load.textContent = 'load ' + message.percent.toFixed(1) + ' %';
        bus.row.dataset.load = String(message.percent);
        break;
      }
      case 'outside':
        if (buses[message.bus]) buses[message.bus].outside.push(message.at);
        log(seconds(message.at) + ' frame from outside 0x' + message.id.toString(16) + ' [' +
            message.data + ']');
        break;
      case 'call':
        // The message window echoes every call ('line'), so the log shows it once.
        break;
      case 'answer': {
        const lane = lanes[message.node];
        let text = message.name + (message.ok ? '' : ' refused: ' + message.error);
        if (message.ok && message.value !== undefined) text += ' = ' + message.value;
        if (message.bytes) text += ' [' + message.bytes + ']';
        if (lane) {
          lane.answer.textContent = text;
          lane.answer.dataset.name = message.name;
          lane.answer.dataset.value = message.value === undefined ? '' : String(message.value);
        }
        if (!message.ok) log(seconds(message.at) + ' ' + nodeName(message.node) + ' ' + text, true);
        break;
      }
      case 'scenario': {
        const link = el('saved');
        if (link.href) URL.revokeObjectURL(link.href);
        link.href = URL.createObjectURL(new Blob([message.text], {type: 'application/x-yaml'}));
        link.hidden = false;
        window.kavrelPanel.savedScenario = message.text;
        log(seconds(message.at) + ' saved as a scenario');
        break;
      }
      case 'line':
        log(seconds(message.at) + ' ' + nodeName(message.node) + ' ' + message.text,
            message.error);
        break;
      case 'paused':
        document.body.dataset.paused = String(message.paused);
        log(seconds(message.at) + (message.paused ? ' paused' : ' resumed'));
        break;
      case 'speed':
        el('speed').value = String(message.factor);
        log(seconds(message.at) + ' speed ' +
            (message.factor === 0 ? 'as fast as possible' : message.factor + ' x real time'));
        break;
      case 'testControl':
        // The run echoes each request in the message window ('line').
        break;
      case 'stopped':
        log(seconds(message.at) + ' stopped');
        break;
      case 'clock':
        now = Math.max(now, message.now);
        document.body.dataset.paused = String(message.paused);
        break;
      case 'error':
        log(message.text, true);
        break;
    }
    dirty = true;
  }

  // The NM PDU nearest the pointer (within 4 px), decoded.
  function hover(node, event) {
    const lane = lanes[node];
    const tip = el('tooltip');
    const rect = lane.canvas.getBoundingClientRect();
    const px = event.clientX - rect.left;
    const from = now - WINDOW_NS;
    let best = null, bestDistance = 5;
    for (const t of lane.ticks) {
      const distance = Math.abs(((t.at - from) / WINDOW_NS) * rect.width - px);
      if (distance < bestDistance) { best = t; bestDistance = distance; }
    }
    if (!best) {
      const text = stateHoverText(lane, from + (px / rect.width) * WINDOW_NS);
      if (!text) { tip.hidden = true; return; }
      tip.textContent = text;
      tip.dataset.kind = 'state';
      tip.style.left = (event.pageX + 12) + 'px';
      tip.style.top = (event.pageY + 12) + 'px';
      tip.hidden = false;
      return;
    }
    tip.dataset.kind = 'pdu';
    const hex = (v) => (v === null || v === undefined) ? '-' : '0x' + v.toString(16).toUpperCase();
    tip.textContent = seconds(best.at) + '  NM PDU 0x' + best.id.toString(16).toUpperCase() +
        ' [' + best.data + ']  node id ' + hex(best.nid) + ', CBV ' + hex(best.cbv) +
        (best.repeatMessage ? ', repeat-message request' : '');
    tip.style.left = (event.pageX + 12) + 'px';
    tip.style.top = (event.pageY + 12) + 'px';
    tip.hidden = false;
  }

  // The state the lane shows at time t, since when, and what caused it when known.
  function stateHoverText(lane, t) {
    let segment = null;
    for (const s of lane.segments) {
      if (s.at > t) break;
      segment = s;
    }
    if (!segment) return '';
    const name = lane.row.dataset.name + ': ' + (STATES[segment.state] || 'unknown') +
        ' since ' + seconds(segment.at);
    return segment.cause ? name + '  cause: ' + segment.cause : name;
  }

  function nodeName(node) {
    return lanes[node] ? lanes[node].row.dataset.name : 'run';
  }

  // ---- the whole run, binned, and the time awake ---------------------------------------

  function startHistory(hello) {
    const h = hello.history || {widthNs: 1e8, columns: 512, states: []};
    history = new window.KavrelOverview.History(hello.nodes.length, h.columns, h.widthNs);
    history.load(h.widthNs, h.states);
    hello.nodes.forEach((node, i) => { history.current[i] = node.state; });
    history.advance(hello.now);
    const copy = (list, count) => Array.from({length: count}, (_, i) => Object.assign(
        {wakeUps: 0, awakeNs: 0, longestNs: 0, since: -1}, (list || [])[i] || {}));
    const given = hello.awake || {};
    awake.nodes = copy(given.nodes, hello.nodes.length);
    awake.buses = copy(given.buses, hello.buses.length);
    awake.busNodesAwake = hello.buses.map((_, b) =>
        hello.nodes.filter((node) => node.bus === b && node.state !== 1).length);
    awake.nodeBus = hello.nodes.map((node) => node.bus);
    const body = el('awake').tBodies[0];
    body.textContent = '';
    const row = (name, kind) => {
      const tr = document.createElement('tr');
      tr.className = kind;
      tr.dataset.name = name;
      for (let i = 0; i < 4; i++) tr.appendChild(document.createElement('td'));
      tr.cells[0].textContent = name;
      body.appendChild(tr);
      return tr;
    };
    awake.busRows = hello.buses.map((name) => row(name, 'awake-bus'));
    awake.nodeRows = hello.nodes.map((node) => row(node.name, 'awake-node'));
    const canvas = el('history-canvas');
    canvas.onclick = (event) => {
      const rect = canvas.getBoundingClientRect();
      const hit = window.KavrelOverview.pick(canvas, event.clientX - rect.left,
                                             event.clientY - rect.top, lanes.length,
                                             history.columns);
      for (const lane of lanes) lane.row.classList.remove('picked');
      const lane = lanes[hit.node];
      if (!lane) return;
      lane.row.classList.add('picked');
      lane.row.scrollIntoView({block: 'center'});
      el('history-box').dataset.pickedNode = String(hit.node);
    };
    slowDirty = true;
  }

  function track(a, wasAwake, isAwake, at) {
    if (!wasAwake && isAwake) {
      a.since = at;
      if (at > 0) a.wakeUps++;
    } else if (wasAwake && !isAwake && a.since >= 0) {
      a.awakeNs += at - a.since;
      a.longestNs = Math.max(a.longestNs, at - a.since);
      a.since = -1;
    }
  }

  function trackAwake(node, from, to, at) {
    const a = awake.nodes[node];
    if (!a) return;
    const wasAwake = from !== 1, isAwake = to !== 1;
    track(a, wasAwake, isAwake, at);
    const bus = awake.nodeBus[node];
    if (wasAwake === isAwake || !awake.buses[bus]) return;
    const before = awake.busNodesAwake[bus];
    awake.busNodesAwake[bus] += isAwake ? 1 : -1;
    track(awake.buses[bus], before > 0, awake.busNodesAwake[bus] > 0, at);
  }

  function hms(ns) {
    const whole = Math.floor(ns / 1e9);
    if (whole < 3600) return (ns / 1e9).toFixed(1) + ' s';
    const h = Math.floor(whole / 3600), m = Math.floor((whole % 3600) / 60);
    return h + ':' + String(m).padStart(2, '0') + ':' + String(whole % 60).padStart(2, '0');
  }

  function fillAwake(rows, list) {
    rows.forEach((tr, i) => {
      const a = list[i];
      const going = a.since >= 0 ? now - a.since : 0;
      const total = a.awakeNs + going;
      tr.dataset.wakeUps = String(a.wakeUps);
      tr.dataset.awakeNs = String(total);
      tr.cells[1].textContent = String(a.wakeUps);
      tr.cells[2].textContent = hms(total) + (now > 0 ? ' (' + (100 * total / now).toFixed(0) + ' %)' : '');
      tr.cells[3].textContent = hms(Math.max(a.longestNs, going));
    });
  }

  function drawSlow() {
    if (!history) return;
    history.advance(now);
    const canvas = el('history-canvas');
    window.KavrelOverview.draw(canvas, history.cells, lanes.length, history.columns);
    canvas.dataset.widthNs = String(history.widthNs);
    if (el('awake-box').open) {
      fillAwake(awake.busRows, awake.buses);
      fillAwake(awake.nodeRows, awake.nodes);
    }
  }

  function draw() {
    const wall = performance.now();
    if (history && (slowDirty || dirty) && wall - slowDrawnAt >= SLOW_MS) {
      slowDirty = false;
      slowDrawnAt = wall;
      drawSlow();
    }
    if (dirty) {
      dirty = false;
      // From an hour on also as a clock, h:mm:ss, which reads better than a large number.
      el('clock').textContent = seconds(now) + (now >= 3600e9 ? ' (' + hms(now) + ')' : '');
      const from = now - WINDOW_NS;
      for (const bus of buses) {
        while (bus.loads.length && (bus.loads[0].from < from || bus.loads.length > MAX_TICKS)) {
          bus.loads.shift();
        }
        while (bus.outside.length && (bus.outside[0] < from || bus.outside.length > MAX_TICKS)) {
          bus.outside.shift();
        }
        const canvas = bus.canvas;
        const width = canvas.clientWidth, height = canvas.clientHeight;
        if (canvas.width !== width) canvas.width = width;
        if (canvas.height !== height) canvas.height = height;
        const g = canvas.getContext('2d');
        g.clearRect(0, 0, width, height);
        const x = (t) => ((t - from) / WINDOW_NS) * width;
        g.fillStyle = '#7e57c2';
        for (const l of bus.loads) {
          const h = Math.max(1, (l.percent / 100) * height);
          g.fillRect(x(l.from), height - h, Math.max(1, x(l.at) - x(l.from) - 1), h);
        }
        g.fillStyle = failedColour;
        for (const t of bus.outside) g.fillRect(Math.round(x(t)), 0, 2, height);
      }
      for (const lane of lanes) {
        trim(lane);
        const canvas = lane.canvas;
        const width = canvas.clientWidth, height = canvas.clientHeight;
        if (canvas.width !== width) canvas.width = width;
        if (canvas.height !== height) canvas.height = height;
        const g = canvas.getContext('2d');
        g.clearRect(0, 0, width, height);
        const x = (t) => ((t - from) / WINDOW_NS) * width;
        lane.segments.forEach((segment, i) => {
          const next = i + 1 < lane.segments.length ? lane.segments[i + 1].at : now;
          g.fillStyle = colour(segment.state);
          const left = Math.max(0, x(segment.at));
          g.fillRect(left, height * 0.35, Math.max(1, x(next) - left), height * 0.3);
        });
        // A thin band under the state bar: the interaction layer active or idle.
        lane.il.forEach((change, i) => {
          const next = i + 1 < lane.il.length ? lane.il[i + 1].at : now;
          if (next < from) return;
          const left = Math.max(0, x(change.at));
          g.fillStyle = change.active ? ilColours.active : ilColours.idle;
          g.fillRect(left, Math.round(height * 0.65) + 1, Math.max(1, x(next) - left), 2);
        });
        g.fillStyle = '#1f2933';
        for (const t of lane.ticks) g.fillRect(Math.round(x(t.at)), 0, 1, height * 0.3);
      }
      drawCauseLinks(from);
    }
    requestAnimationFrame(draw);
  }

  // The lanes' and buses' canvases in #streams, and the links' canvas over the lanes'
  // column; measured once per size of #streams, not per frame.
  function linkGeometry() {
    const box = el('streams');
    const key = box.clientWidth + 'x' + box.clientHeight + ':' + lanes.length + ':' +
        buses.length;
    if (geometry && geometry.key === key) return geometry;
    const origin = box.getBoundingClientRect();
    const place = (canvas) => {
      const r = canvas.getBoundingClientRect();
      return {top: r.top - origin.top, height: r.height};
    };
    const first = lanes.length ? lanes[0].canvas.getBoundingClientRect() : null;
    geometry = {key, left: first ? first.left - origin.left : 0, width: first ? first.width : 0,
                height: box.clientHeight, lanes: lanes.map((l) => place(l.canvas)),
                buses: buses.map((b) => place(b.canvas))};
    const canvas = el('cause-links');
    canvas.style.left = geometry.left + 'px';
    canvas.style.width = geometry.width + 'px';
    canvas.style.height = geometry.height + 'px';
    canvas.width = Math.max(1, Math.round(geometry.width));
    canvas.height = Math.max(1, Math.round(geometry.height));
    drawnLinks = [];  // resizing cleared the canvas
    return geometry;
  }

  // A thin line from each state change in the window to its cause, as the report draws
  // it: up or down to the sender's lane (a PDU, a call by another node), to the bus's row
  // (a frame from outside, a test-control request), or a short stem (a timer, the start,
  // the node's own call). Only the last frame's lines are cleared, so the work per frame
  // is bounded by the links kept (MAX_LINKS per node), not by the size of the page.
  function drawCauseLinks(from) {
    const at = linkGeometry();
    const g = el('cause-links').getContext('2d');
    for (const l of drawnLinks) {
      g.clearRect(l.x - 2, Math.min(l.y0, l.y1) - 1, 4, Math.abs(l.y1 - l.y0) + 2);
    }
    drawnLinks = [];
    g.strokeStyle = causeColour;
    g.lineWidth = 1;
    g.beginPath();
    lanes.forEach((lane, node) => {
      const own = at.lanes[node];
      if (!own) return;
      for (const cause of lane.causes) {
        if (cause.at < from) continue;
        const x = Math.round(((cause.at - from) / WINDOW_NS) * at.width) + 0.5;
        const target = cause.to >= 0 ? at.lanes[cause.to]
                     : cause.to <= -2 ? at.buses[-2 - cause.to] : null;
        let y0 = own.top + own.height * 0.5;
        let y1 = own.top + own.height * 0.35 - 3;
        if (target) {
          y1 = cause.to >= 0 ? target.top + target.height * 0.3 : target.top + target.height / 2;
          y0 = y1 < own.top ? own.top + own.height * 0.35 : own.top + own.height * 0.65;
        }
        g.moveTo(x, y0);
        g.lineTo(x, y1);
        drawnLinks.push({node, to: cause.to, x, y0, y1});
      }
    });
    g.stroke();
  }

  function connect() {
    socket = new WebSocket('ws://' + location.host + '/ws?token=' + encodeURIComponent(token));
    socket.addEventListener('open', () => {
      document.body.dataset.connected = 'true';
      el('status').textContent = 'connected';
    });
    socket.addEventListener('message', (event) => onMessage(JSON.parse(event.data)));
    socket.addEventListener('close', () => {
      document.body.dataset.connected = 'false';
      el('status').textContent = 'disconnected (the run has ended or refused the page)';
    });
  }

  el('inject').addEventListener('submit', (event) => {
    event.preventDefault();
    const id = Number(el('inject-id').value.trim());
    if (!Number.isInteger(id) || id < 0) {
      log('the identifier is a number (0x41F or 1055)', true);
      return;
    }
    send({op: 'inject', bus: Number(el('inject-bus').value), id: id,
          extended: el('inject-extended').checked, data: el('inject-data').value});
  });
  el('save').addEventListener('click', () => send({op: 'save'}));
  el('test-control').addEventListener('submit', (event) => {
    event.preventDefault();
    const node = el('tc-node').value.trim();
    send({op: 'test-control', do: el('tc-do').value, bus: el('tc-bus').value || null,
          node: node || null});
  });
  el('speed').addEventListener('change', () =>
    send({op: 'speed', factor: Number(el('speed').value)}));
  el('pause').addEventListener('click', () => send({op: 'pause'}));
  el('resume').addEventListener('click', () => send({op: 'resume'}));
  el('stop').addEventListener('click', () => send({op: 'stop'}));
  el('awake-box').addEventListener('toggle', () => { slowDirty = true; });
  buildLegend();
  connect();
  requestAnimationFrame(draw);
})();
