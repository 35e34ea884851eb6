// Development page, float scene: a simple figure of her that the click-through probe
// finds, controls for the window commands, and the counters the page can see. The
// probe's point call answers "on her" over the figure and over every control of this
// page, so the way back to "room" is always clickable.
(function () {
  'use strict';
  if (!window.__KIVO_FLOAT) return;

  var style = document.createElement('style');
  style.textContent =
    '#float-fig{position:fixed;right:120px;bottom:0;width:160px;height:420px;transform-origin:50% 100%}' +
    '#float-fig .head{position:absolute;left:45px;top:0;width:70px;height:70px;border-radius:50%;background:#f2c9a0}' +
    '#float-fig .body{position:absolute;left:30px;top:75px;width:100px;height:200px;border-radius:40px 40px 12px 12px;' +
    'background:#c65b8a}' +
    '#float-fig .leg{position:absolute;top:270px;width:26px;height:150px;background:#444;border-radius:8px}' +
    '#float-controls{position:fixed;left:16px;bottom:16px;height:36px;display:flex;gap:4px;align-items:center;' +
    'background:rgba(29,31,36,0.9);border-radius:8px;padding:0 8px;font:12px sans-serif;color:#ddd}' +
    '#float-controls button{margin:0}#float-room{width:80px}';
  document.head.appendChild(style);

  var fig = document.createElement('div');
  fig.id = 'float-fig';
  fig.innerHTML = '<div class="head"></div><div class="body"></div>' +
    '<div class="leg" style="left:48px"></div><div class="leg" style="left:86px"></div>';
  document.body.appendChild(fig);

  var bar = document.createElement('div');
  bar.id = 'float-controls';
  document.body.appendChild(bar);
  var counts = document.createElement('span');

  function post(body) { return window.__post && window.__post('float', body); }
  function button(label, id, fn) {
    var b = document.createElement('button');
    b.textContent = label;
    if (id) b.id = id;
    b.addEventListener('click', fn);
    bar.appendChild(b);
  }

  // A walk lasts while "vel" keeps coming: one step is 0.6 s of it.
  var walking = null;
  function walk(direction) {
    clearInterval(walking);
    var until = Date.now() + 600;
    post({ cmd: 'vel', v: direction * 240 });
    walking = setInterval(function () {
      if (Date.now() > until) { clearInterval(walking); return; }
      post({ cmd: 'vel', v: direction * 240 });
    }, 100);
  }

  button('← room', 'float-room', function () { post({ cmd: 'scene', v: 'room' }); });
  button('walk ◀', null, function () { walk(-1); });
  button('walk ▶', null, function () { walk(1); });
  button('move −100', null, function () { post({ cmd: 'move', dx: -100 }); });
  button('move +100', null, function () { post({ cmd: 'move', dx: 100 }); });
  button('width 600', null, function () { post({ cmd: 'width', w: 600 }); });
  button('width full', null, function () { post({ cmd: 'width', w: 100000 }); });
  button('edge left', null, function () { post({ cmd: 'edge', side: 'left', px: 0 }); });
  button('edge right', null, function () { post({ cmd: 'edge', side: 'right', px: window.innerWidth }); });
  button('where', null, function () { post({ cmd: 'where' }); });
  button('edgeDist', null, function () { post({ cmd: 'edgeDist', side: 'left', px: 0 }); });
  bar.appendChild(counts);

  var n = { pt: 0, hit: 0, walk: 0, zoom: 0, shift: 0 };
  var scale = 1, lift = 0, answer = '';
  function show() {
    counts.textContent = ' probes ' + n.pt + ', on her ' + n.hit + ' · walks ' + n.walk + ', zooms ' + n.zoom +
      ', shifts ' + n.shift + (answer ? ' · ' + answer : '');
    fig.style.transform = 'translateY(' + (-lift) + 'px) scale(' + scale + ')';
  }

  // Counted, not logged: the probe asks twenty times a second.
  window.__floatPt = function (x, y) {
    n.pt++;
    var el = document.elementFromPoint(x, y);
    var on = !!(el && el.closest && el.closest('#float-fig, #float-controls, main'));
    if (on) n.hit++;
    show();
    return on ? 1 : 0;
  };

  function wrap(name, fn) {
    var logged = window[name];
    window[name] = function () {
      if (logged) logged.apply(null, arguments);
      fn.apply(null, arguments);
      show();
    };
  }
  wrap('__floatWalk', function (d) { n.walk++; walk(d); });
  wrap('__floatZoom', function (f) { n.zoom++; scale = Math.min(3, Math.max(0.3, scale * f)); });
  wrap('__floatShift', function (a) { n.shift++; lift = Math.min(600, Math.max(-200, lift + a)); });
  wrap('__floatSize', function (s) { scale = s; });
  wrap('__floatHome', function () { scale = 1; lift = 0; post({ cmd: 'edge', side: 'right', px: window.innerWidth }); });
  wrap('__floatWhere', function (f) { answer = 'where ' + f; });
  wrap('__edgeDist', function (d) { answer = 'edgeDist ' + d; });
  show();
})();
