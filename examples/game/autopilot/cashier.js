// Confirms the payment on the sandbox cashier page, as a player would.
setTimeout(function () {
  var confirm = document.getElementById("confirm");
  if (confirm) confirm.click();
}, 800);
