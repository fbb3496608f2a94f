export function withPrerenderedPage(html: string, markup: string): string;
