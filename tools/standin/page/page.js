// The stand-in's user-interface page: the page side of the page protocol.
// Every page function the program calls records its call (window.pageCalls,
// the transcript on the page, and POST /ui/log); the controls call the kiv
// functions as a user's clicks would.
(function () {
  'use strict';

  var calls = window.pageCalls = [];
  var control = window.pageControl = { popup: { answer: 'yes', checkbox: false, delayMs: -1 } };

  function record(fn, args) {
    var entry = { fn: fn, args: Array.prototype.slice.call(args), t: Date.now() };
    calls.push(entry);
    var list = document.getElementById('transcript');
    if (list) {
      var item = document.createElement('li');
      item.textContent = fn + '(' + entry.args.map(function (a) { return JSON.stringify(a); }).join(', ') + ')';
      list.appendChild(item);
    }
    try {
      fetch('/ui/log', { method: 'POST', body: JSON.stringify(entry), keepalive: true }).catch(function () {});
    } catch (e) { /* a page without fetch still records */ }
  }

  function byId(id) { return document.getElementById(id); }
  function show(id, visible) { var e = byId(id); if (e) e.hidden = !visible; }

  function currentTab(name) {
    var tabs = document.querySelectorAll('.tab');
    for (var i = 0; i < tabs.length; i++) tabs[i].classList.toggle('current', tabs[i].id === 'tab-' + name);
    var buttons = document.querySelectorAll('#tabs button');
    for (var k = 0; k < buttons.length; k++) buttons[k].classList.toggle('current', buttons[k].dataset.tab === name);
  }

  // One row per product: its name, versions, state and progress, and the
  // product commands as buttons.
  var commands = [['update', 'Update'], ['skip', 'Skip'], ['pause', 'Pause'], ['resume', 'Resume'],
    ['cancel', 'Cancel'], ['run', 'Run'], ['info', 'Info']];
  function productRow(id) {
    var row = byId('product-' + id);
    if (row) return row;
    row = document.createElement('tr');
    row.id = 'product-' + id;
    row.dataset.productId = String(id);
    row.innerHTML = '<td><input type="checkbox" class="pick"></td><td class="name"></td><td class="installed"></td>' +
      '<td class="latest"></td><td class="status"></td><td class="progress"></td><td class="commands"></td>';
    row.querySelector('.name').textContent = 'Product ' + id;
    var cell = row.querySelector('.commands');
    commands.forEach(function (pair) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = pair[0];
      b.textContent = pair[1];
      b.onclick = function () { kiv.OnAppCmdInvoked(String(id), pair[0]); };
      cell.appendChild(b);
    });
    var uninstall = document.createElement('button');
    uninstall.type = 'button';
    uninstall.className = 'uninstall';
    uninstall.textContent = 'Uninstall';
    uninstall.onclick = function () { kiv.OnUninstallInvoked(row.dataset.productId, String(id)); };
    cell.appendChild(uninstall);
    byId('products').tBodies[0].appendChild(row);
    return row;
  }

  // The machine's products, as the catalogue service reported them.
  var machineId = '';
  function showProducts(products) {
    products.forEach(function (p) {
      var row = productRow(p.seq);
      row.dataset.productId = String(p.productId);
      row.querySelector('.name').textContent = p.name;
      row.querySelector('.installed').textContent = p.installed;
      row.querySelector('.latest').textContent = p.latest;
      row.classList.toggle('out-of-date', p.outOfDate);
      var status = row.querySelector('.status');
      if (!status.textContent || status.textContent === 'out of date' || status.textContent === 'up to date')
        status.textContent = p.outOfDate ? 'out of date' : 'up to date';
    });
    window.pageProducts = products;
    record('products', [products]);
  }
  function loadProducts() {
    fetch('/ui/products?machineId=' + encodeURIComponent(machineId))
      .then(function (r) { return r.ok ? r.json() : []; })
      .then(showProducts)
      .catch(function () {});
  }

  function settingRow(key) {
    var row = byId('setting-' + key);
    if (row) return row;
    row = document.createElement('tr');
    row.id = 'setting-' + key;
    row.innerHTML = '<td class="key"></td><td><input type="text" class="value"></td>';
    row.querySelector('.key').textContent = key;
    row.querySelector('.value').onchange = function (event) { kiv.OnChangeSettingsValue(key, event.target.value); };
    byId('settings').tBodies[0].appendChild(row);
    return row;
  }

  // The page functions the program calls.
  window.TryBackgroundScan = function () { record('TryBackgroundScan', arguments); };
  window.NotifySWScanStart = function () {
    record('NotifySWScanStart', arguments);
    if (byId('scan-state')) byId('scan-state').textContent = 'Scanning...';
  };
  window.NotifySWScanEnd = function () {
    record('NotifySWScanEnd', arguments);
    if (byId('scan-state')) byId('scan-state').textContent = 'The scan has finished.';
  };
  window.LoadTab = function (tab, sourceAndState) {
    record('LoadTab', arguments);
    if (byId('tabs')) currentTab(tab);
    if (tab === 'software' && byId('products')) loadProducts();
  };
  // The Progress cell follows the work under way (a download, an install,
  // an uninstall); once that has ended it shows the product's last state,
  // not the last percentage of the work.
  var working = ['downloading', 'installing', 'uninstalling'];
  window.SetAppStatus = function (id, state) {
    record('SetAppStatus', arguments);
    if (!byId('products')) return;
    var row = productRow(id);
    row.querySelector('.status').textContent = state;
    if (working.indexOf(state) < 0) row.querySelector('.progress').textContent = state;
  };
  window.SetAppProgressValue = function (id, percent) {
    record('SetAppProgressValue', arguments);
    if (byId('products')) productRow(id).querySelector('.progress').textContent = percent + '%';
  };
  window.SetSettingsValue = function (key, value) {
    record('SetSettingsValue', arguments);
    if (key === 'machineid') machineId = value;
    if (byId('settings')) settingRow(key).querySelector('.value').value = value;
  };
  window.SetOnlineMode = function (mode) {
    record('SetOnlineMode', arguments);
    if (byId('online')) byId('online').textContent = mode;
  };
  window.DisplayTutorial = function (visible) { record('DisplayTutorial', arguments); show('tutorial', visible); };
  window.ShowWait = function (visible) { record('ShowWait', arguments); show('wait', visible); };
  window.StartClientUpdate = function (visible) { record('StartClientUpdate', arguments); show('client-update', visible); };
  // The utilities tab's badge: what a batch that ended on another tab left.
  window.UtilBadgeCount = function (count) {
    record('UtilBadgeCount', arguments);
    if (byId('badge')) byId('badge').textContent = count > 0 ? '(' + count + ')' : '';
  };

  // A popup: buttons 1 to 3 answer "yes", "no" and "cancel", the fourth text
  // captions the check box, and dismissing it answers "close". The control
  // policy may answer by itself after a delay.
  window.ShowPopup = function (text, button1, button2, button3, checkText) {
    record('ShowPopup', arguments);
    var answered = false;
    function answer(word) {
      if (answered) return;
      answered = true;
      show('popup', false);
      kiv.OnPopupClosed(word, byId('popup-check').checked === true);
    }
    byId('popup-text').innerHTML = text;
    var buttons = byId('popup-buttons');
    buttons.innerHTML = '';
    [[button1, 'yes'], [button2, 'no'], [button3, 'cancel']].forEach(function (pair) {
      if (!pair[0]) return;
      var b = document.createElement('button');
      b.type = 'button';
      b.textContent = pair[0];
      b.onclick = function () { answer(pair[1]); };
      buttons.appendChild(b);
    });
    byId('popup-check').checked = false;
    byId('popup-check-text').textContent = checkText || '';
    show('popup-check-label', !!checkText);
    byId('popup-close').onclick = function () { answer('close'); };
    show('popup', true);
    var policy = control.popup || {};
    if (policy.delayMs >= 0) {
      setTimeout(function () {
        byId('popup-check').checked = policy.checkbox === true;
        answer(policy.answer || 'close');
      }, policy.delayMs);
    }
  };

  // The utilities tab: the cleaner's categories with what the last scan
  // found and the last clean removed, the progress, and the details of the
  // last batch once it has ended: after a clean, what it removed, in place of
  // what the scan found. Every call is also recorded.
  var sorvanStages = ['scan', 'clean'];
  var sorvanRun = { stage: -1, mask: 0 };
  function sorvanRow(category) { return document.querySelector('#sorvan-categories tr[data-category="' + category + '"]'); }
  function sorvanState(text) { if (byId('sorvan-state')) byId('sorvan-state').textContent = text; }
  // The summary line: the last batch's total over its categories.
  var sorvanTotals = { stage: -1, counts: {} };
  function sorvanSummary() {
    var total = 0;
    Object.keys(sorvanTotals.counts).forEach(function (category) { total += sorvanTotals.counts[category]; });
    var text = sorvanTotals.stage === 1 ? total + ' cleaned.' : total + ' found.';
    if (byId('sorvan-summary')) byId('sorvan-summary').textContent = text;
  }
  function sorvanSetCount(category, stage, count) {
    var row = sorvanRow(category);
    if (row) row.querySelector(stage === 0 ? '.found' : '.cleaned').textContent = String(count);
    if (sorvanTotals.stage !== stage) sorvanTotals = { stage: stage, counts: {} };
    sorvanTotals.counts[category] = Number(count);
    sorvanSummary();
  }
  function sorvanMask() {
    var mask = 0;
    var picks = document.querySelectorAll('#sorvan-categories .pick');
    for (var i = 0; i < picks.length; i++)
      if (picks[i].checked) mask |= Number(picks[i].closest('tr').dataset.category);
    return mask;
  }
  function sorvanAskResults(stage) {
    [1, 2, 4].forEach(function (category) {
      if (!(sorvanRun.mask & category)) return;
      kiv.OnSorvanCmd('getCount', category, stage);
      kiv.OnSorvanCmd('getDetails', category, stage, 0, 100000);
    });
  }
  function sorvanEnded(stage, text) {
    sorvanState(text);
    sorvanRun.stage = -1;
    sorvanAskResults(stage);
  }
  function sorvanProgress(category, percent, text, size) {
    byId('sorvan-progress').textContent = percent + '% ' + text + ' (' + size + ' bytes)';
  }
  function sorvanDetails(d) {
    // One list per category: the other stage's goes.
    var other = byId('sorvan-details-' + sorvanStages[1 - d.stage] + '-' + d.category);
    if (other) other.parentNode.removeChild(other);
    var id = 'sorvan-details-' + sorvanStages[d.stage] + '-' + d.category;
    var list = byId(id);
    if (!list) {
      list = document.createElement('ul');
      list.id = id;
      byId('sorvan-details').appendChild(list);
    }
    list.innerHTML = '';
    list.dataset.count = String(d.numOfElements);
    d.details.forEach(function (entry) {
      var item = document.createElement('li');
      item.textContent = entry.name + ' \u2014 ' + entry.path + ' (' + entry.size + ' bytes)';
      item.dataset.path = entry.path;
      list.appendChild(item);
    });
  }
  var sorvanActions = {
    Count: function (category, stage, count) { sorvanSetCount(category, stage, count); },
    Details: sorvanDetails,
    StartBatchScan: function () { sorvanRun.stage = 0; sorvanTotals = { stage: 0, counts: {} }; sorvanState('Scanning...'); },
    StartBatchClean: function () { sorvanRun.stage = 1; sorvanTotals = { stage: 1, counts: {} }; sorvanState('Cleaning...'); },
    ScanProgress: sorvanProgress,
    CleanProgress: sorvanProgress,
    ScanEnd: function (category, count) { sorvanSetCount(category, 0, count); },
    CleanEnd: function (category, count) { sorvanSetCount(category, 1, count); },
    CancelScan: function (category) { sorvanSetCount(category, 0, 0); },
    CancelClean: function (category) { sorvanSetCount(category, 1, 0); },
    ScanAbort: function () { if (sorvanRun.stage === 0) sorvanEnded(0, 'Scan stopped.'); },
    CleanAbort: function () { if (sorvanRun.stage === 1) sorvanEnded(1, 'Clean stopped.'); },
    EndBatchScan: function () { sorvanEnded(0, 'Scan finished.'); },
    EndBatchClean: function () { sorvanEnded(1, 'Clean finished.'); }
  };
  window.sorvan = {};
  Object.keys(sorvanActions).forEach(function (name) {
    window.sorvan[name] = function () {
      record('sorvan.' + name, arguments);
      sorvanActions[name].apply(null, arguments);
    };
  });
  function wireCleaner() {
    byId('sorvan-scan').onclick = function () {
      sorvanRun.mask = sorvanMask();
      kiv.OnSorvanCmd('startScan', sorvanRun.mask);
    };
    byId('sorvan-clean').onclick = function () {
      sorvanRun.mask = sorvanMask();
      kiv.OnSorvanCmd('startClean', sorvanRun.mask);
    };
    byId('sorvan-cancel').onclick = function () {
      kiv.OnSorvanCmd(sorvanRun.stage === 1 ? 'stopClean' : 'stopScan');
    };
    var install = document.querySelector('[data-sorvan="install"]');
    install.onclick = function () { kiv.OnSorvanCmd('install', location.origin + '/downloads/cleaner-setup.exe'); };
  }

  // The controls: what a user's clicks send.
  function wire() {
    var tabButtons = document.querySelectorAll('#tabs button');
    for (var i = 0; i < tabButtons.length; i++) {
      tabButtons[i].onclick = function (event) {
        var name = event.target.dataset.tab;
        currentTab(name);
        kiv.OnTabLoaded(name);
      };
    }
    byId('scan').onclick = function () { kiv.OnCmdInvoked('scan'); };
    byId('restart').onclick = function () { kiv.OnCmdInvoked('restartAsAdmin'); };
    byId('choose-folder').onclick = function () { kiv.OnCmdInvoked('getupdpath'); };
    byId('open-downloads').onclick = function () { kiv.OnAppCmdInvoked('', 'opendownloaddir'); };
    // The products of the rows the selector finds, as the program takes them.
    function productIds(selector) {
      var ids = [];
      var nodes = document.querySelectorAll(selector);
      for (var k = 0; k < nodes.length; k++) ids.push(nodes[k].closest('tr').id.replace('product-', ''));
      return ids.join(',');
    }
    // The program does nothing on "updateall" by itself: the out-of-date
    // products go as a selection.
    byId('update-all').onclick = function () {
      kiv.OnAppCmdInvoked(productIds('#products tr.out-of-date'), 'updateselected');
    };
    byId('update-selected').onclick = function () {
      kiv.OnAppCmdInvoked(productIds('#products .pick:checked'), 'updateselected');
    };
    byId('help').onclick = function (event) {
      event.preventDefault();
      kiv.OnURLInvoked(location.origin + '/ui/help.htm');
    };
    wireCleaner();
    if (typeof kiv !== 'undefined') {
      byId('admin').textContent = kiv.OnTestQuery('isAdmin', 0) ? 'Administrator' : '';
    }
    currentTab('software');
  }

  window.addEventListener('DOMContentLoaded', wire);
  window.addEventListener('load', function () {
    fetch('/ui/control').then(function (r) { return r.ok ? r.json() : {}; }).then(function (c) {
      if (c && c.popup) control.popup = c.popup;
    }).catch(function () {});
    if (typeof kiv !== 'undefined') kiv.OnCmdInvoked('mainpageready');
  });
})();
