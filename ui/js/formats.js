// Result formats (link, BBCode, Markdown, HTML) and sizes, with their stored choices.
export function getFormattedOutput(task) { return task && task.url ? String(task.url) : ""; }
export function initFormats() {}
