export default function App() {
  return (
    <header className="app-header">
      <h1>Movie inspector</h1>
    </header>
  );
}
