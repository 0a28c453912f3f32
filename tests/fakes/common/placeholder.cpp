// placeholder
namespace fake {}
