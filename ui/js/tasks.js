// The task list: queue, upload workers, rows, statistics.
const tasks = [];
export function initTasks() {}
export function getTasks() { return tasks; }
export function renderTasks() {}
