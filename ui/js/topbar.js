// The top bar's own behaviour: the brand box and the plan button open the service's pages in the
// browser, and the version tag shows the application's version once the shell answers.
import { $ } from "./dom.js";
import { invoke } from "./bridge.js";
import { HOME_URL, PLANS_URL } from "./config.js";

function openAddress(url) {
  invoke("opener:open", { url }).catch(() => {});
}

export function initTopbar() {
  const brand = $("brandHomeBtn");
  brand.title = HOME_URL;
  brand.addEventListener("click", () => openAddress(HOME_URL));
  brand.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " " || e.key === "Spacebar") {
      e.preventDefault();
      openAddress(HOME_URL);
    }
  });
  $("buyPlanBtn").addEventListener("click", () => openAddress(PLANS_URL));
  // Not awaited: start-up goes on while the shell answers.
  invoke("app:version")
    .then((v) => {
      if (typeof v === "string" && v) $("appVersion").textContent = `v${v}`;
    })
    .catch(() => {});
}
