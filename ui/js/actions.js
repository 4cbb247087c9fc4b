// Copy and export actions over the finished tasks.
export function initActions() {}
