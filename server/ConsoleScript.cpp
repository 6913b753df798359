// The console's script (/console/console.js). Every value from the server is
// placed with textContent or as an SVG attribute number, never as HTML.
#include "server/ConsolePages.h"

namespace kelo::console {

// Draws the signed-in console pages in the browser. It reads the page name from the body's
// data-page and calls the function of that name from the object at the end, which builds its view
// inside #content while #status tells how loading goes. Orders, players and packages poll:
// refreshing fetches JSON and show puts a newly built table in place of the old one. The events
// page loads a list once, then follows a server stream and redraws as events come in.
const char* const kScript = R"JS('use strict';
(function () {
  var page = document.body.dataset.page;
  if (page === 'login' || !page) return;
  var statusLine = document.getElementById('status');
  var content = document.getElementById('content');

  function el(tag, text, className) {
    var e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (className) e.className = className;
    return e;
  }
  function say(text) { statusLine.textContent = text; }
  function shownTime(seconds) {
    if (!seconds) return '';
    return new Date(seconds * 1000).toISOString().replace('T', ' ').slice(0, 19);
  }
  function getJson(url) {
    return fetch(url, {credentials: 'same-origin', cache: 'no-store'}).then(function (r) {
      if (r.status === 401) { location.reload(); throw new Error('signed out'); }
      if (!r.ok) throw new Error('the server answered ' + r.status);
      return r.json();
    });
  }
  // A table of `rows` with `columns` ([title, function(row) -> text]).
  function table(id, columns, rows) {
    var t = el('table');
    t.id = id;
    var headRow = el('tr');
    columns.forEach(function (c) { headRow.appendChild(el('th', c[0])); });
    t.appendChild(el('thead')).appendChild(headRow);
    var body = t.appendChild(el('tbody'));
    rows.forEach(function (row) {
      var tr = body.appendChild(el('tr'));
      columns.forEach(function (c) { tr.appendChild(el('td', c[1](row))); });
    });
    return t;
  }
  function replace(node) {
    while (content.firstChild) content.removeChild(content.firstChild);
    content.appendChild(node);
  }
  // Reloads `url` every `seconds` into `show`.
  function refreshing(url, seconds, show) {
    function load() {
      getJson(url).then(function (data) {
        show(data);
        say('Updated ' + new Date().toLocaleTimeString());
      }).catch(function (e) { say('Cannot load: ' + e.message); });
    }
    load();
    setInterval(load, seconds * 1000);
  }

  // Events, live.
  function events() {
    var list = [];  // newest first
    var lastId = 0;
    var open = {};
    var filters = {};
    var bar = content.appendChild(el('div', null, 'filters'));
    [['app', 'App'], ['channel', 'Channel'], ['device', 'Device'], ['name', 'Event name']].forEach(function (f) {
      var label = bar.appendChild(el('label', f[1] + ' '));
      var input = label.appendChild(el('input'));
      input.id = 'filter-' + f[0];
      input.type = 'search';
      input.addEventListener('input', function () { filters[f[0]] = input.value.trim(); draw(); });
    });
    var svgNs = 'http://www.w3.org/2000/svg';
    var chart = content.appendChild(document.createElementNS(svgNs, 'svg'));
    chart.id = 'chart';
    chart.setAttribute('viewBox', '0 0 600 120');
    chart.setAttribute('role', 'img');
    var chartTitle = chart.appendChild(document.createElementNS(svgNs, 'title'));
    var holder = content.appendChild(el('div'));

    function shown(ev) {
      return Object.keys(filters).every(function (k) {
        return !filters[k] || String(ev[k] === null || ev[k] === undefined ? '' : ev[k]).indexOf(filters[k]) >= 0;
      });
    }
    function drawChart(rows) {
      while (chart.lastChild !== chartTitle) chart.removeChild(chart.lastChild);
      var minutes = 30, now = Math.floor(Date.now() / 60000), counts = [], top = 1;
      for (var i = 0; i < minutes; i++) counts.push(0);
      rows.forEach(function (ev) {
        var age = now - Math.floor(ev.received / 60);
        if (age >= 0 && age < minutes) counts[minutes - 1 - age]++;
      });
      counts.forEach(function (n) { top = Math.max(top, n); });
      chartTitle.textContent = 'Events per minute, last ' + minutes + ' minutes (most: ' + top + ')';
      counts.forEach(function (n, i) {
        var h = Math.round(n / top * 90);
        var r = chart.appendChild(document.createElementNS(svgNs, 'rect'));
        r.setAttribute('x', String(i * 20 + 2));
        r.setAttribute('y', String(100 - h));
        r.setAttribute('width', '16');
        r.setAttribute('height', String(Math.max(h, n ? 1 : 0)));
        r.setAttribute('class', 'bar');
        var tip = r.appendChild(document.createElementNS(svgNs, 'title'));
        tip.textContent = n + ' events';
      });
      var axis = chart.appendChild(document.createElementNS(svgNs, 'line'));
      axis.setAttribute('x1', '0'); axis.setAttribute('x2', '600');
      axis.setAttribute('y1', '100.5'); axis.setAttribute('y2', '100.5');
      axis.setAttribute('class', 'axis');
      [[2, 'start', minutes + ' min ago'], [598, 'end', 'now'], [2, 'start', top + ' a minute', 12]].forEach(function (l) {
        var label = chart.appendChild(document.createElementNS(svgNs, 'text'));
        label.setAttribute('x', String(l[0]));
        label.setAttribute('y', String(l[3] || 116));
        label.setAttribute('text-anchor', l[1]);
        label.setAttribute('class', 'label');
        label.textContent = l[2];
      });
    }
    function detail(ev) {
      var box = el('div', null, 'detail');
      var data = ev.data === null || ev.data === undefined ? '' : ev.data;
      try { data = JSON.stringify(JSON.parse(data), null, 2); } catch (e) { /* shown as it came */ }
      box.appendChild(el('div', 'Batch: ' + (ev.batch || '(none named)')));
      box.appendChild(el('div', 'Machine: ' + (ev.machine || '')));
      box.appendChild(el('div', 'Client time: ' + (ev.time || '')));
      box.appendChild(el('pre', data, 'data'));
      return box;
    }
    function draw() {
      var rows = list.filter(shown);
      drawChart(rows);
      var t = table('events', [
        ['Received', function (ev) { return shownTime(ev.received); }],
        ['App', function (ev) { return ev.app; }],
        ['Channel', function (ev) { return ev.channel; }],
        ['Device', function (ev) { return ev.device; }],
        ['Event', function (ev) { return ev.name; }],
      ], rows);
      var trs = t.tBodies[0].rows;
      rows.forEach(function (ev, i) {
        var tr = trs[i];
        tr.dataset.id = String(ev.id);
        tr.className = 'event';
        tr.tabIndex = 0;
        var toggle = function () { open[ev.id] = !open[ev.id]; draw(); };
        tr.addEventListener('click', toggle);
        tr.addEventListener('keydown', function (e) { if (e.key === 'Enter') toggle(); });
      });
      for (var i = rows.length - 1; i >= 0; i--) {
        if (!open[rows[i].id]) continue;
        var extra = el('tr', null, 'expanded');
        var cell = extra.appendChild(el('td'));
        cell.colSpan = 5;
        cell.appendChild(detail(rows[i]));
        trs[i].after(extra);
      }
      while (holder.firstChild) holder.removeChild(holder.firstChild);
      holder.appendChild(t);
    }
    function add(ev) {
      if (ev.id <= lastId) return;
      lastId = ev.id;
      list.unshift(ev);
      if (list.length > 2000) list.pop();
    }
    var source = null;
    function listen() {
      source = new EventSource('/console/api/stream?after=' + lastId);
      source.onopen = function () { say('Live'); };
      source.onmessage = function (m) { add(JSON.parse(m.data)); draw(); };
      source.onerror = function () {
        source.close();
        say('Reconnecting...');
        // The session may have ended: a page load shows the login form then.
        setTimeout(function () { getJson('/console/api/session').then(listen).catch(function () {}); }, 2000);
      };
    }
    getJson('/console/api/events').then(function (data) {
      data.events.slice().reverse().forEach(add);
      draw();
      listen();
    }).catch(function (e) { say('Cannot load: ' + e.message); });
    setInterval(function () { drawChart(list.filter(shown)); }, 30000);
  }

  function orders() {
    refreshing('/console/api/orders', 2, function (data) {
      var box = el('div');
      box.appendChild(table('orders', [
        ['Made', function (o) { return shownTime(o.created); }],
        ['Player', function (o) { return o.player; }],
        ['Game order', function (o) { return o.order_no; }],
        ['Channel', function (o) { return o.channel; }],
        ['Amount', function (o) { return o.amount; }],
        ['Subject', function (o) { return o.subject; }],
        ['State', function (o) { return o.state; }],
        ['Paid', function (o) { return shownTime(o.paid); }],
        ['Order', function (o) { return o.id; }],
      ], data.orders));
      box.appendChild(el('h2', 'Refused'));
      box.appendChild(table('refusals', [
        ['When', function (o) { return shownTime(o.time); }],
        ['Player', function (o) { return o.player; }],
        ['Game order', function (o) { return o.order_no; }],
        ['Channel', function (o) { return o.channel; }],
        ['Amount', function (o) { return o.amount; }],
        ['Why', function (o) { return o.why; }],
      ], data.refusals));
      replace(box);
    });
  }

  function players() {
    refreshing('/console/api/players', 5, function (data) {
      replace(table('players', [
        ['Account', function (p) { return p.username; }],
        ['Registered', function (p) { return shownTime(p.created); }],
        ['Last login', function (p) { return shownTime(p.last_login); }],
        ['Sessions now', function (p) { return p.sessions; }],
      ], data.players));
    });
  }

  function packages() {
    refreshing('/console/api/packages', 5, function (data) {
      replace(table('packages', [
        ['Name', function (p) { return p.name; }],
        ['Version', function (p) { return p.version === null ? '(none)' : p.version; }],
        ['Size', function (p) { return p.size === null ? '' : p.size + ' bytes'; }],
        ['Signature', function (p) { return p.signature; }],
        ['SHA-256', function (p) { return p.sha256; }],
        ['Last change', function (p) { return shownTime(p.changed); }],
        ['Downloads', function (p) { return p.downloads; }],
      ], data.packages));
    });
  }

  ({events: events, orders: orders, players: players, packages: packages})[page]();
})();
)JS";

}  // namespace kelo::console
