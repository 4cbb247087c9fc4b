// Build settings that reach the page: filled in when the build stages the page.
export const ALLOWED_HOSTS = __CORVANE_ALLOWED_HOSTS_JSON__;
export const HOME_URL = "__CORVANE_HOME_URL__";
export const SERVICE_HOST = "__CORVANE_SERVICE_HOST__";
export const PLANS_URL = `${HOME_URL.replace(/\/+$/, "")}/page/plans`;
