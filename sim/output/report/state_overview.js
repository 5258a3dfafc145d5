// The overview of many nodes, shared by the HTML report and the live panel: one thin row
// per node and, above them, a band that counts the nodes in each NM state, over columns of
// time. A cell holds the most awake state (the highest state number: 1 bus-sleep ...
// 5 repeat-message) its node was in during the column, so a wake-up shorter than a column
// still shows; 0 where the column holds nothing yet.
'use strict';
window.KavrelOverview = (function () {
  const STATE_NAMES = ['unknown', 'bus-sleep', 'prepare-bus-sleep', 'ready-sleep',
                       'normal-operation', 'repeat-message'];
  const BAND_H = 48;   // the count band's height
  const GAP = 4;       // between the band and the rows

  function colours() {
    const style = getComputedStyle(document.documentElement);
    return STATE_NAMES.map((name) => style.getPropertyValue('--' + name).trim() || '#ccc');
  }

  // Rows no thinner than 2 px and no thicker than 10, about 400 px in all.
  function rowHeight(nodeCount) {
    return Math.max(2, Math.min(10, Math.floor(400 / Math.max(1, nodeCount))));
  }

  function height(nodeCount) {
    return BAND_H + GAP + rowHeight(nodeCount) * nodeCount;
  }

  // cells: Uint8Array of nodeCount * columns, node-major. Draws into the canvas at its CSS
  // size; columns are spread over the canvas's width.
  function draw(canvas, cells, nodeCount, columns) {
    const dpr = window.devicePixelRatio || 1;
    const width = Math.max(100, Math.floor(canvas.clientWidth || canvas.parentNode.clientWidth));
    const total = height(nodeCount);
    canvas.width = width * dpr;
    canvas.height = total * dpr;
    canvas.style.height = total + 'px';
    const g = canvas.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, width, total);
    const palette = colours();
    const colW = width / Math.max(1, columns);
    const rowH = rowHeight(nodeCount);
    const counts = new Uint32Array(6);
    for (let c = 0; c < columns; ++c) {
      counts.fill(0);
      const x = Math.floor(c * colW);
      const w = Math.max(1, Math.floor((c + 1) * colW) - x);
      for (let n = 0; n < nodeCount; ++n) {
        const state = cells[n * columns + c];
        counts[state]++;
        if (state) {
          g.fillStyle = palette[state];
          g.fillRect(x, BAND_H + GAP + n * rowH, w, Math.max(1, rowH - (rowH > 3 ? 1 : 0)));
        }
      }
      // Stacked from the bottom, the most asleep first; columns not reached stay empty.
      let y = BAND_H;
      for (let s = 1; s < 6; ++s) {
        if (!counts[s]) continue;
        const h = (counts[s] / nodeCount) * BAND_H;
        g.fillStyle = palette[s];
        g.fillRect(x, y - h, w, h);
        y -= h;
      }
    }
    return { width, rowH };
  }

  // Which node and which column a point of the canvas (CSS pixels) falls on; node -1 on
  // the count band.
  function pick(canvas, x, y, nodeCount, columns) {
    const width = canvas.clientWidth;
    const column = Math.min(columns - 1, Math.max(0, Math.floor((x / width) * columns)));
    const row = Math.floor((y - BAND_H - GAP) / rowHeight(nodeCount));
    return { node: row >= 0 && row < nodeCount ? row : -1, column };
  }

  // The cells of a window [start, end) from each node's state segments (start times in
  // ascending order and the state from each on; the last holds to endNs).
  function cellsFromSegments(segments, start, end, endNs, columns) {
    const cells = new Uint8Array(segments.length * columns);
    const colNs = (end - start) / columns;
    segments.forEach((seg, n) => {
      const base = n * columns;
      for (let i = 0; i < seg.start.length; ++i) {
        const s = Math.max(seg.start[i], start);
        const e = Math.min(i + 1 < seg.start.length ? seg.start[i + 1] : endNs, end);
        if (e < s || s >= end) continue;
        const c0 = Math.min(columns - 1, Math.floor((s - start) / colNs));
        // A segment that ends on a column's edge does not reach into it.
        const c1 = Math.min(columns - 1, Math.max(c0, Math.ceil((e - start) / colNs) - 1));
        const state = seg.state[i];
        for (let c = c0; c <= c1; ++c) if (cells[base + c] < state) cells[base + c] = state;
      }
    });
    return cells;
  }

  // The whole run so far in a fixed number of columns: when time passes the last one,
  // neighbours merge pairwise (keeping the more awake state) and columns get twice as
  // wide, so the memory stays nodeCount * columns however long the run.
  class History {
    constructor(nodeCount, columns, widthNs) {
      this.nodeCount = nodeCount;
      this.columns = columns;
      this.widthNs = widthNs;
      this.cells = new Uint8Array(nodeCount * columns);
      this.current = new Uint8Array(nodeCount).fill(1);
      this.reached = -1;  // the last column filled with the current states
    }

    // states: one string of digits per node, a digit per column from 0 (as the server
    // sends its own history).
    load(widthNs, states) {
      this.widthNs = widthNs;
      this.cells.fill(0);
      this.reached = -1;
      states.forEach((text, n) => {
        if (n >= this.nodeCount) return;
        for (let c = 0; c < text.length && c < this.columns; ++c) {
          this.cells[n * this.columns + c] = text.charCodeAt(c) - 48;
        }
        this.reached = Math.max(this.reached, text.length - 1);
        if (text.length) this.current[n] = text.charCodeAt(text.length - 1) - 48;
      });
    }

    widen() {
      const cols = this.columns;
      for (let n = 0; n < this.nodeCount; ++n) {
        const base = n * cols;
        for (let c = 0; c < cols / 2; ++c) {
          this.cells[base + c] = Math.max(this.cells[base + 2 * c], this.cells[base + 2 * c + 1]);
        }
        this.cells.fill(0, base + cols / 2, base + cols);
      }
      this.widthNs *= 2;
      this.reached = Math.floor(this.reached / 2);
    }

    columnOf(atNs) {
      while (Math.floor(atNs / this.widthNs) >= this.columns) this.widen();
      return Math.max(0, Math.floor(atNs / this.widthNs));
    }

    // Time has reached atNs: the columns up to it hold each node's current state.
    advance(atNs) {
      const to = this.columnOf(atNs);
      for (let c = Math.max(0, this.reached); c <= to; ++c) {
        for (let n = 0; n < this.nodeCount; ++n) {
          const i = n * this.columns + c;
          if (this.cells[i] < this.current[n]) this.cells[i] = this.current[n];
        }
      }
      this.reached = Math.max(this.reached, to);
    }

    change(atNs, node, state) {
      if (node < 0 || node >= this.nodeCount) return;
      this.advance(atNs);
      this.current[node] = state;
      const i = node * this.columns + this.columnOf(atNs);
      if (this.cells[i] < state) this.cells[i] = state;
    }
  }

  return { STATE_NAMES, BAND_H, GAP, draw, pick, height, rowHeight, cellsFromSegments, History };
})();
