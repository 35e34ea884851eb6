// Development page: registration and the two sign-ins on the "ai" channel. Results come
// back through __aiNative.registered and __aiNative.login, which dev.js logs.
(function () {
  'use strict';
  var box = document.getElementById('channels');
  if (!box || !window.__post) return;
  var set = document.createElement('fieldset');
  set.id = 'login-form';
  set.innerHTML = '<legend>account</legend>' +
    '<input id="login-register-url" size="48" placeholder="registration address (https)"> ' +
    '<input id="login-register-body" size="24" value="{}"> ' +
    '<button id="btn-login-register">register</button><br>' +
    '<input id="login-code" size="24" placeholder="nonce"> ' +
    '<button id="btn-login-apple">Sign in with Apple</button><br>' +
    '<input id="login-url" size="48" placeholder="sign-in page (https)"> ' +
    '<button id="btn-login-web">web sign-in</button>';
  box.appendChild(set);
  var field = function (id) { return document.getElementById(id); };
  field('btn-login-register').addEventListener('click', function () {
    window.__post('ai', { cmd: 'register', url: field('login-register-url').value,
                          body: field('login-register-body').value });
  });
  field('btn-login-apple').addEventListener('click', function () {
    window.__post('ai', { cmd: 'appleLogin', code: field('login-code').value });
  });
  field('btn-login-web').addEventListener('click', function () {
    window.__post('ai', { cmd: 'webLogin', url: field('login-url').value });
  });
})();
