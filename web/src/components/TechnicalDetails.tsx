/** A collapsed disclosure holding an error text as it came, wrapped anywhere. */
export function TechnicalDetails({ text }: { text: string }) {
  return (
    <details className="diagnostic-details">
      <summary>Technical details</summary>
      <pre>{text}</pre>
    </details>
  );
}
